#pragma once

#include "platform/ble_central.h"

#include <QPointer>
#include <QString>

#include <memory>

class OpenedLibrary;

// The host's BLE central: opens libquillmoor_ble (Qt Bluetooth and the central built on it) on the
// first scan or connection, and passes every call and signal through. A start never loads Qt
// Bluetooth; an operator who never provisions an arm never does.
class LazyBleCentral : public BleCentral {
    Q_OBJECT
public:
    // `libraryPath`: the module's file; by default libquillmoor_ble.so beside the program, or in
    // ../lib for the installed layout.
    explicit LazyBleCentral(QString libraryPath = {}, QObject* parent = nullptr);
    ~LazyBleCentral() override;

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

    // Whether the library has been opened (for its tests).
    bool opened() const { return _inner != nullptr; }

private:
    // The central in the module, opened on first call; throws BleException when it cannot be.
    BleCentral& central();

    QString _libraryPath;
    std::unique_ptr<OpenedLibrary> _module;
    QPointer<BleCentral> _inner;
};
