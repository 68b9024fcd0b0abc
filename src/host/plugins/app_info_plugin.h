#pragma once

#include "platform/app_info.h"

// Version and build number fixed at build time.
class AppInfoPlugin : public AppInfo {
public:
    QString version() const override { return QStringLiteral(QUILLMOOR_VERSION); }
    QString buildNumber() const override { return QStringLiteral(QUILLMOOR_BUILD_NUMBER); }
};
