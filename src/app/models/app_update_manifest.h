#pragma once

#include "utils/json_read.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

// One download of the application.
struct PlatformUpdateInfo {
    QUrl url;
    std::optional<qint64> size;

    bool operator==(const PlatformUpdateInfo&) const = default;
    static PlatformUpdateInfo fromJson(const Json& json);
};

// The downloads of one platform: one for every processor and/or one per architecture key.
struct PlatformUpdateChannel {
    std::optional<PlatformUpdateInfo> defaultInfo;
    std::vector<std::pair<QString, PlatformUpdateInfo>> variants;  // manifest order

    bool operator==(const PlatformUpdateChannel&) const = default;
    static PlatformUpdateChannel fromJson(const Json& json);
    std::optional<PlatformUpdateInfo> resolveForArch(const QString& arch) const;
    static std::optional<QString> normalizeArchKey(const std::optional<QString>& arch);
};

// The application's update manifest.
struct AppUpdateManifest {
    QString version;
    std::optional<qint64> buildNumber;
    std::optional<QDateTime> publishedAt;  // UTC when the text carries a zone or offset
    QStringList releaseNotes;
    std::vector<std::pair<QString, PlatformUpdateChannel>> platforms;

    static AppUpdateManifest fromJson(const Json& json);
    const PlatformUpdateChannel* channel(const QString& platform) const;
};

// This station's operating system and processor as update and plug-in channels name them
// ("linux", "x64").
QString hostPlatformName();
QString hostArchKey();

// "1.4.0+12" -> ("1.4.0", 12); a "+" that starts or ends the text is not a build separator.
std::pair<QString, std::optional<qint64>> splitVersion(const QString& text);

// Release notes from "releaseNotes" and "changelog", trimmed, blank and repeated ones dropped.
QStringList parseReleaseNotes(const Json& json);
