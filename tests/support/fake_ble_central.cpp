/*
 * Plays a Bluetooth LE central in memory. Connect, discover, write, read and notify all pass
 * through step(), which logs the call and then either succeeds after a moment or fails at its
 * limit; the scripted errors, table and status values take effect after it. Status values go out
 * only while `notifying` is set, so a test sees them only after a successful subscribe.
 */
#include "support/fake_ble_central.h"

#include "services/ble_provisioning_flow.h"

#include <QCoroTimer>
#include <QTimer>

FakeBleCentral::FakeBleCentral() : services(provisioningTable()) {}

// A service without characteristics comes first, so a client has to search the table rather than
// take its first entry.
QList<BleServiceInfo> FakeBleCentral::provisioningTable()
{
    using namespace ble_provisioning;
    // Upper case on purpose: UUIDs are compared in lower case.
    return {{QStringLiteral("0000180a-0000-1000-8000-00805f9b34fb"), {}},
            {kServiceUuid.toUpper(),
             {{kSsidUuid, true, false}, {kPasswordUuid.toUpper(), true, false}, {kStatusUuid, false, true}}}};
}

void FakeBleCentral::startScan()
{
    calls << QStringLiteral("startScan");
    // The call is recorded even when it fails, but `scanning` then stays as it was.
    if (startError) {
        throw BleException(*startError);
    }
    scanning = true;
}

void FakeBleCentral::stopScan()
{
    ++stopScanCalls;
    scanning = false;
}

// `name` is a reference that is used after the suspension, so callers must await the step while
// their string still lives, as they do by awaiting it in the same expression or from a local.
QCoro::Task<void> FakeBleCentral::step(Step which, std::chrono::milliseconds limit, const QString& name)
{
    calls << name;
    if (hang.contains(which)) {
        co_await QCoro::sleepFor(limit);
        throw BleException(name + QStringLiteral(" 超时"));
    }
    // Even a successful step suspends, so the event loop runs between steps.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
}

QCoro::Task<void> FakeBleCentral::connectDevice(QString deviceId, std::chrono::milliseconds limit)
{
    co_await step(Step::connect, limit, QStringLiteral("connect:") + deviceId);
    if (connectError) {
        throw BleException(*connectError);
    }
    connected = true;
}

QCoro::Task<QList<BleServiceInfo>> FakeBleCentral::discoverServices(std::chrono::milliseconds limit)
{
    co_await step(Step::discover, limit, QStringLiteral("discover"));
    co_return services;
}

QCoro::Task<void> FakeBleCentral::write(QString service, QString characteristic, QByteArray value,
                                        std::chrono::milliseconds limit)
{
    co_await step(Step::write, limit, QStringLiteral("write:") + characteristic);
    // A dropped write is logged in `calls` but not in `writes`, and the signal comes before the
    // exception reaches the caller.
    if (dropLinkOnWrite) {
        connected = false;
        emit deviceDisconnected();
        throw BleException(QStringLiteral("设备已断开连接\n(link lost)"));
    }
    writes.append({characteristic, value});
    notifyAtStepEnd(service, QStringLiteral("write:") + characteristic);
    // The comparison is case-sensitive: the caller has to pass the constant's own spelling to get
    // the scripted answer.
    if (characteristic == ble_provisioning::kPasswordUuid && notifying) {
        // Answer on the next loop turn, before the status read returns.
        const QList<QByteArray> values = statusAfterPassword;
        QTimer::singleShot(0, this, [this, service, values] {
            for (const QByteArray& v : values) {
                // Checked again for each value, because a receiver may have unsubscribed since the
                // write or during the previous signal.
                if (notifying) {
                    emit characteristicChanged(service, ble_provisioning::kStatusUuid, v);
                }
            }
        });
    }
}

QCoro::Task<QByteArray> FakeBleCentral::read(QString, QString characteristic, std::chrono::milliseconds limit)
{
    co_await step(Step::read, limit, QStringLiteral("read:") + characteristic);
    co_return readValue;
}

QCoro::Task<void> FakeBleCentral::setNotify(QString service, QString characteristic, bool enabled,
                                            std::chrono::milliseconds limit)
{
    const QString name = (enabled ? QStringLiteral("subscribe:") : QStringLiteral("unsubscribe:")) + characteristic;
    co_await step(Step::notify, limit, name);
    // Set before the scripted values go out: those for a subscribe are delivered, those for an
    // unsubscribe are dropped.
    notifying = enabled;
    notifyAtStepEnd(service, name);
}

void FakeBleCentral::notifyAtStepEnd(const QString& service, const QString& name)
{
    for (const QByteArray& v : statusAtStepEnd.value(name)) {
        if (notifying) {
            emit characteristicChanged(service, ble_provisioning::kStatusUuid, v);
        }
    }
}

QCoro::Task<void> FakeBleCentral::disconnectDevice(std::chrono::milliseconds)
{
    // Bypasses step(), so it can neither hang nor fail. QCoro tasks start at once, so the link is
    // already down when the call returns.
    calls << QStringLiteral("disconnect");
    connected = false;
    co_return;
}
