#pragma once

#include "utils/user_facing_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

// A BLE step failed (no adapter, refused, timed out, link lost). `what()` is the description.
class BleException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

struct BleDevice {
    QString id;
    std::optional<QString> name;
};

struct BleCharacteristicInfo {
    QString uuid;  // lower case, no braces
    bool canWrite = false;
    bool canNotify = false;
};

struct BleServiceInfo {
    QString uuid;  // lower case, no braces
    QList<BleCharacteristicInfo> characteristics;
};

// The Bluetooth LE central: an unfiltered scan, and one connected device at a time. Every
// asynchronous step ends (with its result or a BleException) within the `limit` it is given.
class BleCentral : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Throws BleException when the scan cannot start (no adapter, Bluetooth off).
    virtual void startScan() = 0;
    // Throws BleException when the scan cannot be stopped.
    virtual void stopScan() = 0;

    virtual QCoro::Task<void> connectDevice(QString deviceId, std::chrono::milliseconds limit) = 0;
    virtual QCoro::Task<QList<BleServiceInfo>> discoverServices(std::chrono::milliseconds limit) = 0;
    // Write with response.
    virtual QCoro::Task<void> write(QString service, QString characteristic, QByteArray value,
                                    std::chrono::milliseconds limit) = 0;
    virtual QCoro::Task<QByteArray> read(QString service, QString characteristic, std::chrono::milliseconds limit) = 0;
    virtual QCoro::Task<void> setNotify(QString service, QString characteristic, bool enabled,
                                        std::chrono::milliseconds limit) = 0;
    // Releases the connected device; never throws, ends within `limit`.
    virtual QCoro::Task<void> disconnectDevice(std::chrono::milliseconds limit) = 0;

signals:
    void deviceFound(const BleDevice& device);
    // A notified value of a subscribed characteristic.
    void characteristicChanged(const QString& service, const QString& characteristic, const QByteArray& value);
    // The connected device went away.
    void deviceDisconnected();
};
