#pragma once

#include "platform/ble_central.h"

#include <QMap>
#include <QSet>
#include <QStringList>

// A BLE central the test scripts: the device's GATT table, which step hangs or fails, the
// status values it notifies. Records every call.
class FakeBleCentral : public BleCentral {
    Q_OBJECT
public:
    enum class Step { connect, discover, write, read, notify };

    FakeBleCentral();

    void startScan() override;
    void stopScan() override;
    QCoro::Task<void> connectDevice(QString deviceId, std::chrono::milliseconds limit) override;
    QCoro::Task<QList<BleServiceInfo>> discoverServices(std::chrono::milliseconds limit) override;
    QCoro::Task<void> write(QString service, QString characteristic, QByteArray value,
                            std::chrono::milliseconds limit) override;
    QCoro::Task<QByteArray> read(QString service, QString characteristic, std::chrono::milliseconds limit) override;
    QCoro::Task<void> setNotify(QString service, QString characteristic, bool enabled,
                                std::chrono::milliseconds limit) override;
    QCoro::Task<void> disconnectDevice(std::chrono::milliseconds limit) override;

    void announce(const QString& id, const std::optional<QString>& name) { emit deviceFound(BleDevice{id, name}); }
    // The provisioning service with all three characteristics.
    static QList<BleServiceInfo> provisioningTable();

    // Script
    std::optional<QString> startError;
    QList<BleServiceInfo> services;
    QSet<Step> hang;                   // never answers: fails at the step's limit
    std::optional<QString> connectError;
    bool dropLinkOnWrite = false;      // the device goes away during the first write
    QByteArray readValue;              // what the status read gives
    QList<QByteArray> statusAfterPassword;  // notified right after the password write (if subscribed)
    // Notified as the named step ("subscribe:<uuid>", "write:<uuid>") ends, before it returns.
    QMap<QString, QList<QByteArray>> statusAtStepEnd;

    // Record
    QStringList calls;
    QList<QPair<QString, QByteArray>> writes;
    bool scanning = false;
    bool connected = false;
    bool notifying = false;
    int stopScanCalls = 0;

private:
    QCoro::Task<void> step(Step which, std::chrono::milliseconds limit, const QString& name);
    void notifyAtStepEnd(const QString& service, const QString& name);
};
