/*
 * Gives an arm its Wi-Fi credentials over Bluetooth LE and waits for the device to report the
 * outcome. provision() connects, finds the service and its three characteristics, asks the
 * operator for the credentials, subscribes to the status, writes SSID and then password, and waits
 * for a final status value. Failures are thrown to handlers that only record a text;
 * unsubscribing, disconnecting and closing the dialog follow in one place. The flow or the central
 * may vanish during any wait, so both are tested again before being used.
 */
#include "services/ble_provisioning_flow.h"

#include "utils/display_text.h"
#include "utils/guarded_zone.h"
#include "utils/user_facing_error.h"

#include <QCoroSignal>

namespace ble_provisioning {

// Matches a part of the name in any letter case, so "ARM_Driver_WiFi_Setup_01" qualifies; a device
// without a name does not.
bool isProvisioningDevice(const std::optional<QString>& name)
{
    return name && name->toLower().contains(QStringLiteral("arm_driver_wifi_setup"));
}

QString deviceTitle(const BleDevice& device)
{
    return device.name && !device.name->isEmpty() ? displayText(*device.name) : QStringLiteral("Arm_Device");
}

}  // namespace ble_provisioning

namespace {

// A failure with the operator's text.
class ProvisioningError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// The first final status value after the writes ends the wait; later values change nothing.
// Values before `open` are left from an earlier attempt and do not answer this one.
class StatusWait : public QObject {
    Q_OBJECT
public:
    bool open = false;
    bool finished = false;
    bool success = false;
    std::optional<QString> error;

    // Only the first byte matters: 1 is success, 2 is failure, and others are passed over as not
    // final. For 0, 1, 2 in turn, the 0 is skipped, the 1 ends the wait with success and the 2 is
    // ignored.
    void take(const QByteArray& value)
    {
        if (!open || finished || value.isEmpty()) {
            return;
        }
        if (value.at(0) == 1) {
            success = true;
        } else if (value.at(0) == 2) {
            error = QStringLiteral("配网失败（密码错误、网络不可达或其他原因）");
        } else {
            return;
        }
        // Set before the signal, so a receiver of done() already sees the final state, and done()
        // is emitted once at most.
        finished = true;
        emit done();
    }

signals:
    void done();
};

// The uuid argument must be lower case, as only the device's side is converted. A characteristic
// with the right UUID but without the needed ability is passed over.
std::optional<BleCharacteristicInfo> findCharacteristic(const BleServiceInfo& service, const QString& uuid,
                                                        bool needWrite, bool needNotify)
{
    for (const auto& c : service.characteristics) {
        if (c.uuid.toLower() == uuid && (!needWrite || c.canWrite) && (!needNotify || c.canNotify)) {
            return c;
        }
    }
    return std::nullopt;
}

QString firstLine(const QString& text)
{
    const qsizetype at = text.indexOf(QLatin1Char('\n'));
    return at < 0 ? text : text.left(at);
}

// Overwrites a secret before its storage is released.
void wipe(QString& secret)
{
    // Fills before clearing, since clear() alone would release the characters unchanged.
    secret.fill(QLatin1Char('\0'));
    secret.clear();
}

}  // namespace

BleProvisioningFlow::BleProvisioningFlow(BleCentral& central, ProvisioningUi& ui, BleProvisioningTimings timings,
                                         QObject* parent)
    : QObject(parent), _central(&central), _ui(ui), _timings(timings)
{
}

QCoro::Task<bool> BleProvisioningFlow::provision(BleDevice device)
{
    using namespace ble_provisioning;
    if (!_ui.isMounted() || !_central) {
        co_return false;
    }
    // Weak pointers and a copy of the timings stand in for the members, because this object may be
    // destroyed while the coroutine is suspended.
    QPointer<BleProvisioningFlow> self(this);
    QPointer<BleCentral> central = _central;
    const BleProvisioningTimings timings = _timings;
    std::unique_ptr<ConnectingDialog> progress =
        _ui.showProvisioningProgress(device.name && !device.name->isEmpty() ? displayText(*device.name)
                                                                            : QStringLiteral("Arm_Driver_WiFi_Setup"));
    auto status = std::make_unique<StatusWait>();
    bool subscribed = false;
    bool success = false;
    bool abandoned = false;  // the page closed meanwhile: no notice
    std::optional<QString> failure;

    // Needed after each wait, before the next use of the central or a member; both pointers turn
    // null by themselves when their objects die.
    auto alive = [&] { return self && central; };
    try {
        co_await central->connectDevice(device.id, timings.connect);
        if (!alive()) {
            throw ProvisioningError(QStringLiteral("页面已关闭"));
        }
        const QList<BleServiceInfo> services = co_await central->discoverServices(timings.discover);
        if (!alive()) {
            throw ProvisioningError(QStringLiteral("页面已关闭"));
        }
        const BleServiceInfo* service = nullptr;
        for (const auto& s : services) {
            // The pointer refers into services, a local list that stays unchanged while it is in
            // use.
            if (s.uuid.toLower() == kServiceUuid) {
                service = &s;
                break;
            }
        }
        if (!service) {
            throw ProvisioningError(QStringLiteral("未找到配网服务 (UUID: ") + kServiceUuid + QLatin1Char(')'));
        }
        const auto ssidChar = findCharacteristic(*service, kSsidUuid, true, false);
        if (!ssidChar) {
            throw ProvisioningError(QStringLiteral("未找到 SSID 写入特性"));
        }
        const auto passwordChar = findCharacteristic(*service, kPasswordUuid, true, false);
        if (!passwordChar) {
            throw ProvisioningError(QStringLiteral("未找到密码写入特性"));
        }
        const auto statusChar = findCharacteristic(*service, kStatusUuid, false, true);
        if (!statusChar) {
            throw ProvisioningError(QStringLiteral("未找到状态通知特性"));
        }

        // Asked only once all three characteristics are found, so the operator does not type a
        // password for a device that cannot take it. No value means the dialog was cancelled.
        std::optional<WifiCredentials> credentials = co_await _ui.askWifiCredentials();
        if (!alive()) {
            throw ProvisioningError(QStringLiteral("页面已关闭"));
        }
        if (!credentials) {
            throw ProvisioningError(QStringLiteral("用户取消输入"));
        }

        // Listen and subscribe before writing, so that a fast answer to the writes is not lost;
        // only values after the last write count.
        StatusWait* wait = status.get();
        // wait is also the context object of the connection: destroying it disconnects the lambda,
        // which therefore cannot run with a dangling pointer.
        QObject::connect(central, &BleCentral::characteristicChanged, wait,
                         [wait](const QString& s, const QString& c, const QByteArray& value) {
                             if (s.toLower() == kServiceUuid && c.toLower() == kStatusUuid) {
                                 wait->take(value);
                             }
                         });
        co_await central->setNotify(kServiceUuid, kStatusUuid, true, timings.notify);
        // Set only after the subscription succeeded, so the clean-up does not try to undo one that
        // failed.
        subscribed = true;
        if (!alive()) {
            throw ProvisioningError(QStringLiteral("页面已关闭"));
        }
        const QByteArray ssid = credentials->ssid.trimmed().toUtf8();
        QByteArray password = credentials->password.trimmed().toUtf8();
        // The bytes to send are a separate UTF-8 copy by now, so the entered text can be
        // overwritten before the first write.
        wipe(credentials->password);
        co_await central->write(kServiceUuid, kSsidUuid, ssid, timings.write);
        if (!alive()) {
            password.fill('\0');
            throw ProvisioningError(QStringLiteral("页面已关闭"));
        }
        try {
            co_await central->write(kServiceUuid, kPasswordUuid, password, timings.write);
        } catch (...) {
            // Overwritten before rethrowing, because unwinding would release the buffer with the
            // password still in it.
            password.fill('\0');
            throw;
        }
        password.fill('\0');
        // From here status values count; take() drops those that came earlier.
        wait->open = true;
        if (!alive()) {
            throw ProvisioningError(QStringLiteral("页面已关闭"));
        }
        // The value read may be left from an earlier attempt: only a notification answers.
        co_await central->read(kServiceUuid, kStatusUuid, timings.read);
        if (!alive()) {
            throw ProvisioningError(QStringLiteral("页面已关闭"));
        }
        // The answer may already have come during the read. done() would then have been emitted
        // before anyone awaited it, and waiting now would last until the time-out.
        if (!wait->finished) {
            const auto given = co_await qCoro(wait, &StatusWait::done, timings.statusWait);
            // An empty result means the time ran out; finished is looked at again so that an
            // answer taken in the meantime still counts.
            if (!given && !wait->finished) {
                failure = QStringLiteral("配网超时（30秒未收到最终状态）");
            }
        }
        // alive() has to come first, since _ui is a member and cannot be read once the flow is
        // gone.
        if (!alive() || !_ui.isMounted()) {
            abandoned = true;
        } else {
            if (progress) {
                progress->close();
                progress.reset();
            }
            if (wait->success) {
                success = true;
            } else {
                // The device's own error goes first, then the time-out text, then the general one.
                throw ProvisioningError(wait->error.value_or(failure.value_or(QStringLiteral("配网失败（未知状态）"))));
            }
        }
    } catch (const ProvisioningError& e) {
        failure = firstLine(QString::fromUtf8(e.what()));
        success = false;
    } catch (const BleException& e) {
        failure = firstLine(e.message());
        success = false;
    } catch (const std::exception& e) {
        failure = firstLine(QString::fromUtf8(e.what()));
        success = false;
    }

    // Release everything on every exit.
    status.reset();
    // Reached after success and recorded failures alike. The wait object is already gone, so late
    // notifications have no receiver.
    if (central) {
        if (subscribed) {
            // A failed unsubscribe is ignored so that the disconnect below still takes place.
            try {
                co_await central->setNotify(kServiceUuid, kStatusUuid, false, timings.notify);
            } catch (...) {
            }
        }
        // Tested again because the central may have gone while unsubscribing.
        if (central) {
            co_await central->disconnectDevice(timings.disconnect);
        }
    }
    // Still set only when an exception or a closed page skipped the closing above; the dialog goes
    // before the notice appears.
    if (progress) {
        progress->close();
        progress.reset();
    }
    // self is tested first for the same reason as above. A "页面已关闭" failure thus reaches the notice
    // only if the central went away while the flow and its page remained.
    if (!self || abandoned || !_ui.isMounted()) {
        co_return false;
    }
    if (!success) {
        _ui.showNotice(QStringLiteral("配网失败：") + failure.value_or(QStringLiteral("配网失败（未知状态）")),
                       NoticeKind::error, 4000);
        co_return false;
    }
    co_return true;
}

#include "ble_provisioning_flow.moc"
