#pragma once

#include <QStringList>

#include <stdexcept>

// An access-point scan failed (or the host has no scanner).
class WifiScanException : public std::runtime_error {
public:
    explicit WifiScanException(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The Wi-Fi access-point scanner: start a scan, then fetch the network names found.
class WifiScanner {
public:
    virtual ~WifiScanner() = default;
    // Both throw WifiScanException.
    virtual void startScan() = 0;
    virtual QStringList accessPointNames() = 0;
};
