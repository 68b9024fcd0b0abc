#pragma once

#include "platform/ble_central.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QMap>
#include <QPointer>

#include <memory>

// The BLE central on Qt Bluetooth. Devices are known by their address (or, where the system
// hides addresses, their device UUID) as reported by the scan.
class QtBleCentral : public BleCentral {
    Q_OBJECT
public:
    explicit QtBleCentral(QObject* parent = nullptr);
    ~QtBleCentral() override;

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

    static QString deviceIdOf(const QBluetoothDeviceInfo& info);
    static QString uuidText(const QBluetoothUuid& uuid);
    // The operator's (Chinese) words for a failed scan or link; Qt's own go to the log.
    // `adapterPresent`: the system lists a Bluetooth adapter.
    static QString scanErrorText(QBluetoothDeviceDiscoveryAgent::Error error, bool adapterPresent = true);
    static QString linkErrorText(QLowEnergyController::Error error);

private:
    QLowEnergyService* serviceFor(const QString& uuid) const;
    void releaseController();

    std::unique_ptr<QBluetoothDeviceDiscoveryAgent> _agent;
    QMap<QString, QBluetoothDeviceInfo> _seen;
    QPointer<QLowEnergyController> _controller;
    QMap<QString, QLowEnergyService*> _services;
};
