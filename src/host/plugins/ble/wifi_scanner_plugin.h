#pragma once

#include "platform/wifi_scanner.h"

// This host has no access-point scanner: every scan fails and the operator types the name.
class WifiScannerPlugin : public WifiScanner {
public:
    void startScan() override { throw WifiScanException(QStringLiteral("当前平台不支持 WiFi 扫描")); }
    QStringList accessPointNames() override { throw WifiScanException(QStringLiteral("当前平台不支持 WiFi 扫描")); }
};
