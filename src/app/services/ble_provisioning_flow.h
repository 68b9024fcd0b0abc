#pragma once

#include "platform/ble_central.h"
#include "services/robot_connect_service.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

struct BleProvisioningTimings {
    std::chrono::milliseconds scan{12000};
    std::chrono::milliseconds wifiScanWait{2000};
    std::chrono::milliseconds hint{15000};
    // Final status after the read of the status characteristic.
    std::chrono::milliseconds statusWait{30000};
    // Bounds of the single BLE steps.
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds discover{15000};
    std::chrono::milliseconds write{10000};
    std::chrono::milliseconds read{10000};
    std::chrono::milliseconds notify{10000};
    std::chrono::milliseconds disconnect{5000};
};

namespace ble_provisioning {
inline const QString kServiceUuid = QStringLiteral("cebf6740-ce81-426d-84a8-a7db7724b289");
inline const QString kSsidUuid = QStringLiteral("2834e29d-fdb8-43f5-b900-83a5cf9b7e49");
inline const QString kPasswordUuid = QStringLiteral("466c122f-23df-474c-a344-c0bdb73e1ab0");
inline const QString kStatusUuid = QStringLiteral("5cd0c984-c497-4eac-b56d-263b71e73bb9");

// Advertised name, lower-cased, holds the setup marker; no name never matches.
bool isProvisioningDevice(const std::optional<QString>& name);
// "Arm_Device" for a list row without a name.
QString deviceTitle(const BleDevice& device);
}  // namespace ble_provisioning

struct WifiCredentials {
    QString ssid;
    QString password;
};

// What the provisioning flow needs from the page.
class ProvisioningUi {
public:
    virtual ~ProvisioningUi() = default;
    virtual bool isMounted() const = 0;
    // Modal, not dismissible; only the flow closes it.
    virtual std::unique_ptr<ConnectingDialog> showProvisioningProgress(const QString& deviceName) = 0;
    // Trimmed SSID (not empty) and password, or none when cancelled.
    virtual QCoro::Task<std::optional<WifiCredentials>> askWifiCredentials() = 0;
    virtual void showNotice(const QString& text, NoticeKind kind, int durationMs) = 0;
};

// One provisioning attempt over the GATT service: connect, discover, ask, subscribe to the
// status, write SSID and password, read the status (value unused), wait for a final status
// notified after the writes. Every exit closes the progress dialog and releases the device.
class BleProvisioningFlow : public QObject {
    Q_OBJECT
public:
    BleProvisioningFlow(BleCentral& central, ProvisioningUi& ui, BleProvisioningTimings timings = {},
                        QObject* parent = nullptr);

    // True when the device reported success (and the page is still shown).
    QCoro::Task<bool> provision(BleDevice device);

private:
    QPointer<BleCentral> _central;
    ProvisioningUi& _ui;
    BleProvisioningTimings _timings;
};
