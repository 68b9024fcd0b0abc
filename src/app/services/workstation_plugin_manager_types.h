#pragma once

#include "utils/plugin_archive.h"
#include "utils/user_facing_error.h"

#include <QtGlobal>

#include <chrono>

// The manager's own failures, with the text shown on the plug-in's card.
class WorkstationPluginManagerException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

[[noreturn]] inline void throwPluginManagerError(const QString& message)
{
    throw WorkstationPluginManagerException(message);
}

// The plug-in manager's waits, with the station's own numbers as defaults; tests pass shorter.
struct WorkstationPluginManagerTimings {
    std::chrono::milliseconds probe{2000};
    std::chrono::milliseconds settle{2000};
    std::chrono::milliseconds settlePoll{50};
    std::chrono::milliseconds readinessPoll{350};
    std::chrono::milliseconds defaultStartup{6000};
    std::chrono::milliseconds stopGrace{3000};
    std::chrono::milliseconds downloadInactivity{30000};
    std::chrono::milliseconds launch{10000};
    // While a plug-in's output flows, each of its pipes is read at most once per pause.
    std::chrono::milliseconds outputPause{50};
};

struct WorkstationPluginManagerLimits {
    // A package is held in memory whole while it is checked and unpacked: the most it may take,
    // counted on the decoded bytes (a compressed reply included) as they arrive.
    qint64 maxDownloadBytes = qint64(256) << 20;
    plugin_archive::Limits archive;
    // Each plug-in's runtime.log; one older file, runtime.log.1, is kept beside it.
    qint64 maxLogBytes = qint64(10) << 20;
    // The most read from one output pipe at a time.
    qsizetype outputChunkBytes = qsizetype(1) << 20;
    // What of a plug-in's output reaches its log a second; the rest is read and dropped.
    qint64 maxLogBytesPerSecond = 4'000'000;
};
