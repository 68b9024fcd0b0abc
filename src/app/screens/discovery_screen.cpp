#include "screens/discovery_screen.h"

#include "navigation/app_navigator.h"
#include "platform/platform.h"
#include "platform/wifi_scanner.h"
#include "providers/device_config_provider.h"
#include "providers/latency_provider.h"
#include "providers/robot_alias_provider.h"
#include "providers/robot_provider.h"
#include "services/robot_display_name_sync_service.h"
#include "utils/guarded_zone.h"
#include "widgets/device_config_dialog.h"
#include "widgets/robot_alias_dialog.h"
#include "widgets/standard_dialogs.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDebug>
#include <QJSValue>

namespace {
const QString kSearching = QStringLiteral("searching");
const QString kProvisioning = QStringLiteral("provisioning");
const QString kQuickPrefix = QStringLiteral("quick:");
const QString kServicePrefix = QStringLiteral("service:");

// A dialog opened through the navigator, closed through its own handle.
class HandleDialog : public ConnectingDialog {
public:
    explicit HandleDialog(DialogHandle* handle) : _handle(handle) {}
    ~HandleDialog() override { close(); }
    void close() override
    {
        if (_handle) {
            _handle->close();
        }
    }

private:
    QPointer<DialogHandle> _handle;
};

QString ipSummary(const QStringList& ips)
{
    return ips.size() == 1 ? QStringLiteral("IP: ") + ips.first()
                           : QStringLiteral("可用 IP: ") + ips.join(QStringLiteral(" / "));
}
}  // namespace

DiscoveryScreenState::DiscoveryScreenState(QObject* parent)
    : QObject(parent), _scope(ProviderScope::current())
{
    init();
}

DiscoveryScreenState::DiscoveryScreenState(ProviderScope& scope, DiscoveryScreenTimings timings, QObject* parent)
    : QObject(parent), _scope(&scope), _timings(timings)
{
    init();
}

void DiscoveryScreenState::init()
{
    _provisioningHintTimer.setSingleShot(true);
    connect(&_provisioningHintTimer, &QTimer::timeout, this, [this] {
        if (_discovery) {
            _discovery->setDiscoveryHint(std::nullopt, std::nullopt);
        }
    });
    if (!_scope) {
        return;
    }
    _discovery = new DiscoveryController(*_scope, _timings.discovery, this);
    connect(_discovery, &DiscoveryController::changed, this, [this] {
        rebuildCards();
        emit changed();
    });
    connect(_discovery, &DiscoveryController::notice, this, &DiscoveryScreenState::showNotice);
    _connectFlow = new RobotConnectFlow(*_scope, *this, _timings.connect, this);
    _connectFlow->markLastConnectedSerial = [this](const QString& serial) {
        _discovery->markLastConnectedSerial(serial);
    };
    _connectFlow->onConnected = [this] { emit connected(); };
    if (BleCentral* central = _scope->platform() ? _scope->platform()->bleCentral : nullptr) {
        _provisioningFlow = new BleProvisioningFlow(*central, *this, _timings.ble, this);
    }
    _aliasWatch = _scope->listen(robotAliasesProvider, this, [this] { rebuildCards(); });
    _configWatch = _scope->listen(robotDeviceConfigsProvider, this, [this] { rebuildCards(); });
    _discovery->start();
    rebuildCards();
}

DiscoveryScreenState::~DiscoveryScreenState()
{
    _disposing = true;
    _provisioningHintTimer.stop();
    stopBleScan();
    if (_discovery) {
        _discovery->stopMdnsDiscovery();
    }
    _wifiPassword.fill(QLatin1Char('\0'));
}

void DiscoveryScreenState::setNavigator(AppNavigator* navigator)
{
    if (_navigator != navigator) {
        _navigator = navigator;
        emit navigatorChanged();
    }
}

// ---- texts ----

QString DiscoveryScreenState::flowTitle() const
{
    if (_currentView == kProvisioning) {
        return _isBleScanning ? QStringLiteral("正在查找可配网设备") : QStringLiteral("首次配网");
    }
    return isSearching() ? QStringLiteral("正在搜索已联网设备") : QStringLiteral("搜索并连接");
}

QString DiscoveryScreenState::flowDescription() const
{
    if (_currentView == kProvisioning) {
        return QStringLiteral("新设备第一次使用时，先连接 Wi-Fi，成功后再回到搜索");
    }
    return isSearching() ? QStringLiteral("请确保机械臂已开机，并与当前电脑连接到同一网络")
                         : QStringLiteral("找到设备后，直接选择要连接的机械臂");
}

QString DiscoveryScreenState::switchLabel() const
{
    return _currentView == kProvisioning ? QStringLiteral("返回搜索") : QStringLiteral("首次配网");
}

QString DiscoveryScreenState::refreshLabel() const
{
    return _currentView == kProvisioning ? QStringLiteral("重新扫描") : QStringLiteral("重新搜索");
}

QString DiscoveryScreenState::emptyHeadline() const
{
    return isSearching() ? QStringLiteral("正在搜索设备...") : QStringLiteral("暂时没有找到已联网的机械臂");
}

QString DiscoveryScreenState::emptyText() const
{
    if (_discovery && _discovery->discoveryHintMessage()) {
        return *_discovery->discoveryHintMessage();
    }
    return isSearching() ? QStringLiteral("请稍候，系统正在同一网络中查找可连接设备")
                         : QStringLiteral("请确认机械臂已开机，并与当前电脑处于同一网络");
}

QString DiscoveryScreenState::hintMessage() const
{
    return _discovery ? _discovery->discoveryHintMessage().value_or(QString()) : QString();
}

bool DiscoveryScreenState::hintHighlighted() const
{
    return _discovery && _discovery->highlightedServiceKey().has_value();
}

QVariantList DiscoveryScreenState::bleDevicesVariant() const
{
    QVariantList list;
    for (const BleDevice& device : _bleDevices) {
        list.append(QVariantMap{{QStringLiteral("title"), ble_provisioning::deviceTitle(device)},
                                {QStringLiteral("subtitle"), device.id.left(12)}});
    }
    return list;
}

void DiscoveryScreenState::setWifiSsid(const QString& text)
{
    if (text != _wifiSsid) {
        _wifiSsid = text;
        emit wifiFieldsChanged();
    }
}

void DiscoveryScreenState::setWifiPassword(const QString& text)
{
    if (text != _wifiPassword) {
        _wifiPassword = text;
        emit wifiFieldsChanged();
    }
}

// ---- views ----

void DiscoveryScreenState::activateView(const QString& view)
{
    if (view != kSearching && view != kProvisioning) {
        return;
    }
    _currentView = view;
    emit changed();
    refreshDiscovery();
}

void DiscoveryScreenState::switchView()
{
    activateView(_currentView == kSearching ? kProvisioning : kSearching);
}

void DiscoveryScreenState::refreshDiscovery()
{
    syncCurrentView();
}

void DiscoveryScreenState::syncCurrentView()
{
    if (!_discovery) {
        return;
    }
    if (_currentView == kProvisioning) {
        startBleScan();
    } else {
        stopBleScan();
        _discovery->startMdnsDiscovery();
    }
    emit changed();
}

// ---- cards ----

QString DiscoveryScreenState::displayNameFor(const ServiceRecord& record, const QString& serial) const
{
    return resolveRobotDisplayName(_scope->read(robotAliasesProvider),
                                   discovery::remoteRobotDisplayName(record, serial), serial);
}

void DiscoveryScreenState::rebuildCards()
{
    if (!_scope || !_discovery) {
        return;
    }
    const RobotAliases& aliases = _scope->read(robotAliasesProvider);
    auto& configs = _scope->get(robotDeviceConfigsProvider);
    const discovery::DisplayOrder order = _discovery->displayOrder();
    const QList<ServiceRecord> services = order.sortServicesForDisplay(_discovery->services());

    auto serialInfo = [&](const ServiceRecord& record, const QString& serial) {
        const std::optional<QString> remote = discovery::remoteRobotDisplayName(record, serial);
        const QString display = resolveRobotDisplayName(aliases, remote, serial);
        return QVariantMap{
            {QStringLiteral("serial"), serial},
            {QStringLiteral("name"), display == serial ? QStringLiteral("机械臂 ") + serial : display},
            {QStringLiteral("serialLine"), QStringLiteral("序列号 ") + serial},
            {QStringLiteral("configLine"), device_config_ui::describeDeviceConfig(configs.configForSerial(serial))},
            {QStringLiteral("favorite"), _discovery->isFavoriteSerial(serial)},
        };
    };

    QList<DiscoveryCardModel::Row> rows;
    _servicesByKey.clear();
    if (auto match = order.findLastConnectedMatch(services)) {
        const auto& [record, serial] = *match;
        const QString primary = discovery::primaryIpFromService(record);
        const QString host = discovery::serviceDisplayName(record, primary);
        const QString version = discovery::serviceFirmwareVersion(record);
        const QString hostPart =
            host == primary ? primary
                            : host + QStringLiteral(" · ") + discovery::ipsFromService(record).join(QStringLiteral(" / "));
        QVariantMap card = serialInfo(record, serial);
        card.insert(QStringLiteral("kind"), QStringLiteral("quick"));
        card.insert(QStringLiteral("firstLine"), version.isEmpty()
                                                     ? QStringLiteral("上次连接 · ") + hostPart
                                                     : QStringLiteral("上次连接 · ") + hostPart + QStringLiteral(" · 固件 ") + version);
        const QString key = kQuickPrefix + discovery::serviceKey(record);
        _servicesByKey.insert(key, record);
        rows.append({key, card});
    }
    for (const ServiceRecord& record : services) {
        QString key = kServicePrefix + discovery::serviceKey(record);
        while (_servicesByKey.contains(key)) {
            key += QLatin1Char('+');
        }
        _servicesByKey.insert(key, record);
        const QString primary = discovery::primaryIpFromService(record);
        const QString host = discovery::serviceDisplayName(record, primary);
        const QStringList ips = discovery::ipsFromService(record);
        const QStringList serials = order.sortSerialsForDisplay(discovery::availableSerials(record));
        const bool capable = discovery::isOtaCapable(record);
        const QString summary = discovery::buildFirmwareSummary(capable, discovery::serviceOtaState(record),
                                                                discovery::serviceFirmwareVersion(record));
        QVariantMap card{
            {QStringLiteral("hostName"), host},
            {QStringLiteral("showHostLine"), host != primary},
            {QStringLiteral("hostLine"), QStringLiteral("设备: ") + host},
            {QStringLiteral("ipSummary"), ipSummary(ips)},
            {QStringLiteral("firmwareSummary"), summary},
            {QStringLiteral("highlighted"), _discovery->highlightedServiceKey() == discovery::serviceKey(record)},
            {QStringLiteral("otaCapable"), capable},
            // The upgrade flow is not wired yet: no upgrade ever runs.
            {QStringLiteral("upgrading"), false},
            {QStringLiteral("firmwareLabel"), QStringLiteral("固件升级")},
        };
        if (serials.size() == 1) {
            card.insert(serialInfo(record, serials.first()));
            card.insert(QStringLiteral("kind"), QStringLiteral("single"));
        } else {
            QVariantList rowsOfSerials;
            for (const QString& serial : serials) {
                rowsOfSerials.append(serialInfo(record, serial));
            }
            card.insert(QStringLiteral("kind"), QStringLiteral("host"));
            card.insert(QStringLiteral("countLine"),
                        QStringLiteral("可连接机械臂 ") + QString::number(serials.size()) + QStringLiteral(" 台"));
            card.insert(QStringLiteral("serials"), rowsOfSerials);
        }
        rows.append({key, card});
    }
    _cards.setRows(rows);
}

std::optional<ServiceRecord> DiscoveryScreenState::serviceForKey(const QString& key) const
{
    auto it = _servicesByKey.find(key);
    if (it == _servicesByKey.end()) {
        return std::nullopt;
    }
    return it.value();
}

void DiscoveryScreenState::toggleFavorite(const QString& serial)
{
    if (_discovery) {
        _discovery->toggleFavoriteSerial(serial);
    }
}

// ---- connect ----

void DiscoveryScreenState::connectArm(const QString& key, const QString& serial)
{
    guarded_zone::spawn([](QPointer<DiscoveryScreenState> self, QString key, QString serial) -> QCoro::Task<void> {
        if (self) {
            co_await self->connectToArm(key, serial);
        }
    }(this, key, serial));
}

QCoro::Task<bool> DiscoveryScreenState::connectToArm(QString key, QString serial)
{
    const auto record = serviceForKey(key);
    if (!record || !_connectFlow) {
        co_return false;
    }
    const QString primary = discovery::primaryIpFromService(*record);
    ConnectRequest request;
    request.serial = serial;
    request.displayName = displayNameFor(*record, serial);
    request.hostDisplayName = discovery::serviceDisplayName(*record, primary);
    request.remoteDisplayName = discovery::remoteRobotDisplayName(*record, serial);
    request.firmwareVersion = discovery::serviceFirmwareVersion(*record);
    co_return co_await _connectFlow->connectToArmFromIps(discovery::ipsFromService(*record), request);
}

// ---- rename ----

void DiscoveryScreenState::renameArm(const QString& key, const QString& serial)
{
    guarded_zone::spawn([](QPointer<DiscoveryScreenState> self, QString key, QString serial) -> QCoro::Task<void> {
        if (self) {
            co_await self->renameRobotFromIps(key, serial);
        }
    }(this, key, serial));
}

QCoro::Task<void> DiscoveryScreenState::renameRobotFromIps(QString key, QString serial)
{
    const auto record = serviceForKey(key);
    if (!record || !_scope || !_navigator) {
        co_return;
    }
    QPointer<DiscoveryScreenState> self(this);
    QPointer<ProviderScope> scope = _scope;
    QPointer<AppNavigator> navigator = _navigator;
    const QString alias = _scope->read(robotAliasesProvider).value(serial);
    const QString displayName = displayNameFor(*record, serial);
    const QString primary = discovery::primaryIpFromService(*record);
    const QString host = discovery::serviceDisplayName(*record, primary);
    const QString label = host.isEmpty() ? QStringLiteral("机械臂 ") + serial : QStringLiteral("设备 ") + host;
    const auto address = co_await RobotConnectFlow::selectIpForAction(
        *this, discovery::ipsFromService(*record),
        QStringLiteral("检测到") + label + QStringLiteral("对外广播了多个地址，请选择要用于同步名称的 IP。"),
        QStringLiteral("选择命名 IP"));
    if (!self || !address || !navigator) {
        co_return;
    }
    const auto name = co_await showRobotAliasDialog(*navigator, alias, displayName, serial);
    if (!self || !name || !scope) {
        co_return;
    }
    const auto sync = scope->read(robotDisplayNameSyncServiceProvider);
    if (!sync) {
        co_return;
    }
    std::optional<QString> syncFailure;
    std::optional<QString> syncReason;
    try {
        const RobotDisplayNameSyncResult result = co_await sync->setDisplayName(*name, *address, serial);
        if (!scope) {
            co_return;
        }
        scope->get(robotAliasesProvider).renameRobot(*name, serial);
        if (self) {
            self->refreshDiscovery();
            self->showNotice(result.isCleared() ? QStringLiteral("已恢复默认名称") : QStringLiteral("已保存机械臂名称"),
                             NoticeKind::success, 4000);
        }
        co_return;
    } catch (const RobotDisplayNameSyncException& e) {
        syncFailure = e.message();
        syncReason = e.reason();
    } catch (const std::exception& e) {
        // The link could not be opened or the local save failed: no notice, only the log.
        guarded_zone::report(QString::fromUtf8(e.what()));
        co_return;
    }
    if (syncReason == QStringLiteral("unsupported_feature")) {
        if (!scope) {
            co_return;
        }
        scope->get(robotAliasesProvider).renameRobot(*name, serial);
        if (self) {
            self->showNotice(name->trimmed().isEmpty() ? QStringLiteral("已恢复默认名称；当前设备升级后可跨平台同步")
                                                       : QStringLiteral("当前设备暂未升级同步命名，已保存在当前电脑"),
                             NoticeKind::warning, 4000);
        }
    } else if (self) {
        self->showNotice(*syncFailure, NoticeKind::error, 4000);
    }
}

// ---- device configuration and zero tools ----

void DiscoveryScreenState::showDeviceConfig(const QString& key, const QString& serial)
{
    const auto record = serviceForKey(key);
    if (!record) {
        return;
    }
    guarded_zone::spawn(showDeviceConfigDialog(displayNameFor(*record, serial), serial));
}

QCoro::Task<void> DiscoveryScreenState::showDeviceConfigDialog(QString displayName, QString serial)
{
    if (!_scope || !_navigator) {
        co_return;
    }
    QPointer<DiscoveryScreenState> self(this);
    // The view may still read the previous state while it goes away: that one is released
    // only now (or with the page).
    if (_lastDialogState) {
        _lastDialogState->deleteLater();
    }
    auto* state = new DeviceConfigDialogState(*_scope, displayName, serial, this);
    _lastDialogState = state;
    state->setNotice([self](const QString& text, NoticeKind kind, int ms) {
        if (self) {
            self->showNotice(text, kind, ms);
        }
    });
    state->setZeroRunner([self](const ZeroTool& tool, const QString& serial) {
        if (self) {
            guarded_zone::spawn(self->confirmAndSendZeroCommand(tool, serial));
        }
    });
    QVariantMap properties;
    properties.insert(QStringLiteral("dialogState"), QVariant::fromValue<QObject*>(state));
    QPointer<DialogHandle> handle = _navigator->openDialog(dialogUrl(u"DeviceConfigDialog"), properties);
    state->setHandle(handle);
    co_await AppNavigator::waitForClose(handle);
}

QCoro::Task<void> DiscoveryScreenState::confirmAndSendZeroCommand(ZeroTool tool, QString serial)
{
    if (!_scope) {
        co_return;
    }
    if (!device_config_ui::isDeveloperActionAvailable(*_scope, serial)) {
        showNotice(QStringLiteral("请先连接当前这台机械臂后再进行零点设置"), NoticeKind::warning, 4000);
        co_return;
    }
    if (!_navigator) {
        co_return;
    }
    QPointer<DiscoveryScreenState> self(this);
    QPointer<ProviderScope> scope = _scope;
    QVariantMap properties;
    properties.insert(QStringLiteral("title"), tool.title);
    properties.insert(QStringLiteral("message"),
                      tool.message + QStringLiteral("\n\n请先将目标轴移动到机械零位，再执行该操作。错误设置会导致后续姿态偏移。"));
    properties.insert(QStringLiteral("confirmText"), QStringLiteral("确认设置"));
    const QVariant answer = co_await _navigator->showDialog(dialogUrl(u"ConfirmDialog"), properties);
    if (!self || !scope || !isMounted() || answer.toBool() != true) {
        co_return;
    }
    // The arm may have changed while the confirmation was open: this very arm only.
    if (!device_config_ui::isDeveloperActionAvailable(*scope, serial)) {
        co_return;
    }
    const RobotCommunicatorPtr link = scope->read(communicatorProvider);
    if (!link) {
        co_return;
    }
    link->sendCommand(tool.command);
    showNotice(tool.successText, NoticeKind::success, 4000);
}

// ---- BLE provisioning ----

void DiscoveryScreenState::startBleScan()
{
    if (_discovery) {
        _discovery->stopMdnsDiscovery();
    }
    QObject::disconnect(_bleScanSubscription);
    _bleDevices.clear();
    _isBleScanning = true;
    emit changed();
    QPointer<BleCentral> central = _scope && _scope->platform() ? _scope->platform()->bleCentral : nullptr;
    try {
        if (!central) {
            throw BleException(QStringLiteral("蓝牙不可用"));
        }
        _bleScanSubscription = connect(central, &BleCentral::deviceFound, this, [this](const BleDevice& device) {
            if (!ble_provisioning::isProvisioningDevice(device.name)) {
                return;
            }
            for (const BleDevice& known : _bleDevices) {
                if (known.id == device.id) {
                    return;
                }
            }
            _bleDevices.append(device);
            emit changed();
        });
        central->startScan();
    } catch (const BleException& e) {
        showNotice(QStringLiteral("扫描失败：") + e.message(), NoticeKind::error, 4000);
        _isBleScanning = false;
        emit changed();
        return;
    }
    // Each start ends its own window; a restart does not cancel an earlier one's end. The
    // timer belongs to the page, so nothing runs once the page is gone.
    QTimer::singleShot(_timings.ble.scan, this, [this, central] {
        try {
            if (central) {
                central->stopScan();
            }
        } catch (const BleException& e) {
            showNotice(QStringLiteral("扫描失败：") + e.message(), NoticeKind::error, 4000);
        }
        _isBleScanning = false;
        emit changed();
    });
}

void DiscoveryScreenState::stopBleScan()
{
    QObject::disconnect(_bleScanSubscription);
    if (BleCentral* central = _scope && _scope->platform() ? _scope->platform()->bleCentral : nullptr) {
        try {
            central->stopScan();
        } catch (...) {
        }
    }
    if (isMounted() && _isBleScanning) {
        _isBleScanning = false;
        emit changed();
    }
}

void DiscoveryScreenState::provisionDevice(int index)
{
    if (index < 0 || index >= _bleDevices.size()) {
        return;
    }
    guarded_zone::spawn(provisionViaBle(_bleDevices.at(index)));
}

QCoro::Task<void> DiscoveryScreenState::provisionViaBle(BleDevice device)
{
    if (!_provisioningFlow || !isMounted()) {
        if (isMounted()) {
            showNotice(QStringLiteral("配网失败：蓝牙不可用"), NoticeKind::error, 4000);
        }
        co_return;
    }
    QPointer<DiscoveryScreenState> self(this);
    const bool success = co_await _provisioningFlow->provision(device);
    if (!self || !success) {
        co_return;
    }
    // The password is not kept once the arm has it.
    _wifiPassword.fill(QLatin1Char('\0'));
    _wifiPassword.clear();
    emit wifiFieldsChanged();
    showNotice(QStringLiteral("Wi-Fi 配网成功！设备已连接网络"), NoticeKind::success, 5000);
    showProvisioningSearchHint();
    activateView(kSearching);
}

void DiscoveryScreenState::showProvisioningSearchHint()
{
    _provisioningHintTimer.stop();
    if (!isMounted() || !_discovery) {
        return;
    }
    _discovery->setDiscoveryHint(QStringLiteral("已完成配网，正在搜索机械臂..."));
    _provisioningHintTimer.start(_timings.ble.hint);
}

QCoro::Task<std::optional<WifiCredentials>> DiscoveryScreenState::askWifiCredentials()
{
    QPointer<DiscoveryScreenState> self(this);
    if (_wifiNetworks.isEmpty()) {
        co_await runWifiScan();
    }
    if (!self || !isMounted() || !_navigator) {
        co_return std::nullopt;
    }
    QVariantMap properties;
    properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(this));
    const QVariant result = co_await _navigator->showDialog(dialogUrl(u"WifiInputDialog"), properties);
    if (!self) {
        co_return std::nullopt;
    }
    // A JavaScript object from the view arrives as QJSValue.
    const QVariantMap map = result.typeId() == qMetaTypeId<QJSValue>() ? qvariant_cast<QJSValue>(result).toVariant().toMap()
                                                                        : result.toMap();
    WifiCredentials credentials{map.value(QStringLiteral("ssid")).toString().trimmed(),
                                map.value(QStringLiteral("password")).toString().trimmed()};
    if (credentials.ssid.isEmpty()) {
        co_return std::nullopt;
    }
    co_return credentials;
}

void DiscoveryScreenState::scanWifiNetworks()
{
    guarded_zone::spawn(runWifiScan());
}

QCoro::Task<void> DiscoveryScreenState::runWifiScan()
{
    if (!isMounted()) {
        co_return;
    }
    QPointer<DiscoveryScreenState> self(this);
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
        co_await QCoro::sleepFor(_timings.ble.wifiScanWait);
        if (!self || !isMounted()) {
            co_return;
        }
        QStringList names;
        for (const QString& name : scanner->accessPointNames()) {
            if (!name.isEmpty() && !names.contains(name)) {
                names.append(name);
            }
        }
        names.sort();
        _wifiNetworks = names;
    } catch (const std::exception& e) {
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

// ---- UI ----

std::unique_ptr<ConnectingDialog> DiscoveryScreenState::showConnectingDialog(const QString& headline,
                                                                             const QString& detail)
{
    if (!_navigator) {
        return std::make_unique<HandleDialog>(nullptr);
    }
    return std::make_unique<HandleDialog>(_navigator->openDialog(
        dialogUrl(u"ProgressDialog"), {{QStringLiteral("headline"), headline}, {QStringLiteral("detail"), detail}}));
}

std::unique_ptr<ConnectingDialog> DiscoveryScreenState::showProvisioningProgress(const QString& deviceName)
{
    return showConnectingDialog(QStringLiteral("正在连接 ") + deviceName + QStringLiteral("..."),
                                QStringLiteral("请保持设备在附近"));
}

void DiscoveryScreenState::showNotice(const QString& text, NoticeKind kind, int durationMs)
{
    if (!isMounted()) {
        return;
    }
    emit notice(text, kind, durationMs);
    if (_navigator) {
        _navigator->showSnackBar(text, durationMs, kind);
    }
}

QCoro::Task<std::optional<QString>> DiscoveryScreenState::chooseAddress(const QString& title, const QString& message,
                                                                        const QStringList& addresses)
{
    if (!_navigator) {
        co_return std::nullopt;
    }
    QVariantMap properties;
    properties.insert(QStringLiteral("title"), title);
    properties.insert(QStringLiteral("message"), message);
    properties.insert(QStringLiteral("addresses"), addresses);
    const QVariant result = co_await _navigator->showDialog(dialogUrl(u"AddressChoiceDialog"), properties);
    if (result.typeId() != QMetaType::QString || !addresses.contains(result.toString())) {
        co_return std::nullopt;
    }
    co_return result.toString();
}
