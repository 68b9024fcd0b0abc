#pragma once

#include "utils/user_facing_error.h"

#include <QStringList>

// An access-point scan failed (or the host has no scanner).
class WifiScanException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// The Wi-Fi access-point scanner: start a scan, then fetch the network names found.
class WifiScanner {
public:
    virtual ~WifiScanner() = default;
    // Both throw WifiScanException.
    virtual void startScan() = 0;
    virtual QStringList accessPointNames() = 0;
};
