/*
 * Finds devices to provision over Bluetooth, collects Wi-Fi credentials and gives
 * BleProvisioningFlow a way back to the user through ProvisioningUi. A scan fills _bleDevices
 * until its timer or stopBleScan ends it; picking a row starts provisionViaBle, and
 * askWifiCredentials opens the dialog, after a Wi-Fi scan if no networks are listed yet. The
 * coroutines check after each wait that this object, and where it matters the page, is still
 * there. Once dispose has run, isMounted() is false and notices are dropped.
 */
#include "screens/provisioning_view_state.h"

#include "navigation/app_navigator.h"
#include "widgets/standard_dialogs.h"
#include "platform/host_service_registry.h"
#include "platform/wifi_scanner.h"
#include "providers/core/provider_scope.h"
#include "utils/guarded_zone.h"
#include "utils/precise_wait.h"

#include <QCoroTimer>
#include <QJSValue>
#include <QTimer>

ProvisioningViewState::ProvisioningViewState(ProviderScope* scope, ConnectUi& page, BleProvisioningTimings timings,
                                             QObject* parent)
    : QObject(parent), _scope(scope), _page(page), _timings(timings)
{
    if (BleCentral* ble = central()) {
        _flow = new BleProvisioningFlow(*ble, *this, _timings, this);
    }
}

ProvisioningViewState::~ProvisioningViewState()
{
    dispose();
}

// The flag goes up before the scan is stopped, so isMounted() is already false and stopBleScan
// emits no signal. The destructor calls this again, and the flag makes a second call do nothing.
void ProvisioningViewState::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    stopBleScan();
    clearPassword();
}

BleCentral* ProvisioningViewState::central() const
{
    return _scope && _scope->platform() ? _scope->platform()->bleCentral : nullptr;
}

// Overwrites the characters before releasing the string. Emits nothing, so a caller with a live
// view must emit wifiFieldsChanged itself, as provisionViaBle does.
void ProvisioningViewState::clearPassword()
{
    _wifiPassword.fill(QLatin1Char('\0'));
    _wifiPassword.clear();
}

QVariantList ProvisioningViewState::bleDevicesVariant() const
{
    QVariantList list;
    for (const BleDevice& device : _bleDevices) {
        list.append(QVariantMap{{QStringLiteral("title"), ble_provisioning::deviceTitle(device)},
                                {QStringLiteral("subtitle"), device.id.left(12)}});
    }
    return list;
}

void ProvisioningViewState::setWifiSsid(const QString& text)
{
    // Equal text emits nothing, which ends the round trip when a bound field writes back the value
    // it was just given.
    if (text != _wifiSsid) {
        _wifiSsid = text;
        emit wifiFieldsChanged();
    }
}

void ProvisioningViewState::setWifiPassword(const QString& text)
{
    if (text != _wifiPassword) {
        _wifiPassword = text;
        emit wifiFieldsChanged();
    }
}

void ProvisioningViewState::startBleScan()
{
    if (beforeScan) {
        beforeScan();
    }
    // Drops the previous scan's connection; its handle is overwritten below, so it could not be
    // disconnected later.
    QObject::disconnect(_bleScanSubscription);
    _bleDevices.clear();
    _isBleScanning = true;
    emit changed();
    QPointer<BleCentral> ble = central();
    try {
        if (!ble) {
            throw BleException(QStringLiteral("蓝牙不可用"));
        }
        // Connected before startScan so that a device reported at once is not missed.
        _bleScanSubscription = connect(ble, &BleCentral::deviceFound, this, [this](const BleDevice& device) {
            if (!ble_provisioning::isProvisioningDevice(device.name)) {
                return;
            }
            // A device may be reported many times during one scan; the first report of an id is
            // kept and later ones leave the list and the view alone.
            for (const BleDevice& known : _bleDevices) {
                if (known.id == device.id) {
                    return;
                }
            }
            _bleDevices.append(device);
            emit changed();
        });
        ble->startScan();
    } catch (const BleException& e) {
        showNotice(QStringLiteral("扫描失败：") + e.message(), NoticeKind::error, 4000);
        _isBleScanning = false;
        emit changed();
        return;
    }
    // Each start ends its own window; a restart does not cancel an earlier one's end. The
    // timer belongs to this state, so nothing runs once the page is gone.
    QTimer::singleShot(_timings.scan, Qt::PreciseTimer, this, [this, ble] {
        try {
            if (ble) {
                ble->stopScan();
            }
        } catch (const BleException& e) {
            showNotice(QStringLiteral("扫描失败：") + e.message(), NoticeKind::error, 4000);
        }
        _isBleScanning = false;
        emit changed();
    });
}

void ProvisioningViewState::stopBleScan()
{
    QObject::disconnect(_bleScanSubscription);
    if (BleCentral* ble = central()) {
        // Runs from the destructor through dispose, where an escaping exception would end the
        // process, so failures are swallowed.
        try {
            ble->stopScan();
        } catch (...) {
        }
    }
    if (isMounted() && _isBleScanning) {
        _isBleScanning = false;
        emit changed();
    }
}

void ProvisioningViewState::provisionDevice(int index)
{
    // A new scan can empty the list between the view showing a row and this call, so the index is
    // checked here.
    if (index < 0 || index >= _bleDevices.size()) {
        return;
    }
    guarded_zone::spawn(provisionViaBle(_bleDevices.at(index)));
}

// Takes the device by value because the coroutine outlives the call and a new scan may clear
// _bleDevices while it waits.
QCoro::Task<void> ProvisioningViewState::provisionViaBle(BleDevice device)
{
    if (!_flow || !isMounted()) {
        if (isMounted()) {
            showNotice(QStringLiteral("配网失败：蓝牙不可用"), NoticeKind::error, 4000);
        }
        co_return;
    }
    QPointer<ProvisioningViewState> self(this);
    const bool success = co_await _flow->provision(device);
    if (!self || !success) {
        co_return;
    }
    // The password is not kept once the arm has it.
    clearPassword();
    emit wifiFieldsChanged();
    showNotice(QStringLiteral("Wi-Fi 配网成功！设备已连接网络"), NoticeKind::success, 5000);
    if (onProvisioned) {
        onProvisioned();
    }
}

QCoro::Task<std::optional<WifiCredentials>> ProvisioningViewState::askWifiCredentials()
{
    QPointer<ProvisioningViewState> self(this);
    // runWifiScan turns its own failure into a warning, so the dialog still opens afterwards, with
    // an empty network list.
    if (_wifiNetworks.isEmpty()) {
        co_await runWifiScan();
    }
    if (!self || !isMounted() || !_navigator) {
        co_return std::nullopt;
    }
    QVariantMap properties;
    properties.insert(QStringLiteral("provisioning"), QVariant::fromValue<QObject*>(this));
    const QVariant result = co_await _navigator->showDialog(dialogUrl(u"WifiInputDialog"), properties);
    if (!self) {
        co_return std::nullopt;
    }
    // A JavaScript object from the view arrives as QJSValue.
    const QVariantMap map = result.typeId() == qMetaTypeId<QJSValue>() ? qvariant_cast<QJSValue>(result).toVariant().toMap()
                                                                        : result.toMap();
    WifiCredentials credentials{map.value(QStringLiteral("ssid")).toString().trimmed(),
                                map.value(QStringLiteral("password")).toString().trimmed()};
    // A result without an ssid, or with a blank one, counts as cancelled; an empty password is
    // passed on.
    if (credentials.ssid.isEmpty()) {
        co_return std::nullopt;
    }
    co_return credentials;
}

void ProvisioningViewState::scanWifiNetworks()
{
    guarded_zone::spawn(runWifiScan());
}

QCoro::Task<void> ProvisioningViewState::runWifiScan()
{
    if (!isMounted()) {
        co_return;
    }
    QPointer<ProvisioningViewState> self(this);
    _isWifiScanning = true;
    _wifiNetworks.clear();
    emit changed();
    WifiScanner* scanner = _scope && _scope->platform() ? _scope->platform()->wifiScanner : nullptr;
    std::optional<QString> failure;
    try {
        if (!scanner) {
            throw WifiScanException(QStringLiteral("当前平台不支持 WiFi 扫描"));
        }
        scanner->startScan();
        co_await precise_wait::sleepFor(_timings.wifiScanWait);
        if (!self || !isMounted()) {
            co_return;
        }
        QStringList names;
        for (const QString& name : scanner->accessPointNames()) {
            // Hidden networks have empty names, and several access points can share one: "Lab",
            // "", "Cafe", "Lab" becomes "Cafe", "Lab" after the sort.
            if (!name.isEmpty() && !names.contains(name)) {
                names.append(name);
            }
        }
        names.sort();
        _wifiNetworks = names;
    } catch (const std::exception& e) {
        // Kept until after the try block so that the scanning flag is down before the warning
        // shows.
        failure = QString::fromUtf8(e.what());
    }
    if (!self || !isMounted()) {
        co_return;
    }
    _isWifiScanning = false;
    emit changed();
    if (failure) {
        showNotice(QStringLiteral("WiFi 扫描失败: ") + *failure, NoticeKind::warning, 4000);
    }
}

std::unique_ptr<ConnectingDialog> ProvisioningViewState::showProvisioningProgress(const QString& deviceName)
{
    return _page.showConnectingDialog(QStringLiteral("正在连接 ") + deviceName + QStringLiteral("..."),
                                      QStringLiteral("请保持设备在附近"));
}

void ProvisioningViewState::showNotice(const QString& text, NoticeKind kind, int durationMs)
{
    if (isMounted()) {
        _page.showNotice(text, kind, durationMs);
    }
}
