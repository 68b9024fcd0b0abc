#pragma once

#include <QString>

// The application's own version and build number, supplied by the host.
class AppInfo {
public:
    virtual ~AppInfo() = default;
    virtual QString version() const = 0;
    virtual QString buildNumber() const = 0;
};
