/*
 * Drives the connection page: it switches between searching for networked arms and provisioning
 * new ones, builds the cards and runs the connect, rename, configuration and upgrade actions.
 * Discovery, alias and configuration changes lead to rebuildCards(), which fills the card model
 * and, alongside it, the map from card key to service record. An action from the view comes with a
 * card key, looks up its record there and hands the details to the matching flow as a coroutine.
 * The flows come back to this object for dialogs and notices, which need a navigator set
 * beforehand. Without a scope just the provisioning part is created.
 */
#include "screens/discovery_screen.h"

#include "navigation/app_navigator.h"
#include "navigation/progress_model.h"
#include "widgets/operation_preflight_dialog.h"
#include "widgets/standard_dialogs.h"
#include "providers/device_config_provider.h"
#include "providers/robot_alias_provider.h"
#include "utils/display_text.h"
#include "utils/format_byte_size.h"
#include "utils/guarded_zone.h"
#include "widgets/device_config_dialog.h"
#include "widgets/robot_alias_dialog.h"

namespace {
const QString kSearching = QStringLiteral("searching");
const QString kProvisioning = QStringLiteral("provisioning");
// The last connected service has a quick card as well as its normal one; the prefixes keep the two
// keys apart.
const QString kQuickPrefix = QStringLiteral("quick:");
const QString kServicePrefix = QStringLiteral("service:");

// A dialog opened through the navigator, closed through its own handle.
class HandleDialog : public ConnectingDialog {
public:
    explicit HandleDialog(DialogHandle* handle) : _handle(handle) {}
    // Dropping the object closes the dialog, so a flow that ends early does not leave it open. The
    // pointer is cleared when the handle is destroyed, and close() then does nothing.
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

// The arguments are taken by value because they must live in the coroutine while the dialog is
// open.
QCoro::Task<std::optional<QString>> askRobotName(QPointer<AppNavigator> navigator, QString alias,
                                                 QString displayName, QString serial)
{
    if (!navigator) {
        co_return std::nullopt;
    }
    co_return co_await showRobotAliasDialog(*navigator, alias, displayName, serial);
}

QString ipSummary(const QStringList& ips)
{
    // One address gets the short label, all other counts the list form: a and b become "可用 IP: a /
    // b".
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
    // Created before the scope test, because the destructor and setNavigator() use it
    // unconditionally.
    _provisioning = new ProvisioningViewState(_scope, *this, _timings.ble, this);
    // Network discovery is stopped before a Bluetooth scan begins; syncCurrentView() does the
    // reverse when the page goes back to searching.
    _provisioning->beforeScan = [this] {
        if (_discovery) {
            _discovery->stopMdnsDiscovery();
        }
    };
    _provisioning->onProvisioned = [this] {
        // The hint comes first, so that it is already set when the page changes to the search
        // view.
        showProvisioningSearchHint();
        activateView(kSearching);
    };
    connect(_provisioning, &ProvisioningViewState::changed, this, &DiscoveryScreenState::changed);
    _provisioningHintTimer.setTimerType(Qt::PreciseTimer);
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
    // The cards are rebuilt before the signal, so whoever reacts to it finds model and key map up
    // to date.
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
    _renameFlow = new RobotRenameFlow(*_scope, *this, this);
    // The navigator is read when the name is asked for, not here, since setNavigator() may be
    // called long after construction.
    _renameFlow->askName = [this](QString alias, QString displayName, QString serial) {
        return askRobotName(_navigator, std::move(alias), std::move(displayName), std::move(serial));
    };
    _renameFlow->onSynced = [this] { refreshDiscovery(); };
    _firmwareFlow = new FirmwareUpgradeFlow(*_scope, *this, {}, _timings.firmware, this);
    _aliasWatch = _scope->listen(robotAliasesProvider, this, [this] { rebuildCards(); });
    _configWatch = _scope->listen(robotDeviceConfigsProvider, this, [this] { rebuildCards(); });
    // Discovery starts once the flows and listeners are in place, so its first results find
    // everything they use. The rebuild after it fills the model even if nothing has been reported
    // yet.
    _discovery->start();
    rebuildCards();
}

DiscoveryScreenState::~DiscoveryScreenState()
{
    // Set before anything is stopped, so that a callback during the teardown can already see that
    // the page is going away.
    _disposing = true;
    _provisioningHintTimer.stop();
    _provisioning->dispose();
    if (_discovery) {
        _discovery->stopMdnsDiscovery();
    }
}

void DiscoveryScreenState::setNavigator(AppNavigator* navigator)
{
    if (_navigator != navigator) {
        _navigator = navigator;
        _provisioning->setNavigator(navigator);
        emit navigatorChanged();
    }
}

// ---- texts ----

QString DiscoveryScreenState::flowTitle() const
{
    if (_currentView == kProvisioning) {
        return _provisioning->isBleScanning() ? QStringLiteral("正在查找可配网设备") : QStringLiteral("首次配网");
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
    // A hint takes the place of both standard texts, whether the search is running or over.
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

// ---- views ----

void DiscoveryScreenState::activateView(const QString& view)
{
    // Other names are ignored and the current view stays. Naming the view that is already active
    // is not filtered out: it starts that view's search again, which is how the search resumes
    // after provisioning.
    if (view != kSearching && view != kProvisioning) {
        return;
    }
    _currentView = view;
    // Announced before the scan starts, so that the page shows the new view at once;
    // syncCurrentView() announces again with the scan's state.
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
    // One kind of search runs per view. Going to the search view ends the Bluetooth scan before
    // network discovery starts; the other direction relies on the beforeScan hook set in init().
    if (_currentView == kProvisioning) {
        _provisioning->startBleScan();
    } else {
        _provisioning->stopBleScan();
        _discovery->startMdnsDiscovery();
    }
    emit changed();
}

// ---- cards ----

QString DiscoveryScreenState::displayNameFor(const ServiceRecord& record, const QString& serial) const
{
    // Needs a live scope. Its callers get here after finding a record by key, and records are
    // stored by rebuildCards() only when there is a scope.
    return displayText(resolveRobotDisplayName(_scope->read(robotAliasesProvider),
                                               discovery::remoteRobotDisplayName(record, serial), serial));
}

// Builds the complete wanted list from scratch each time and leaves it to the model to work out
// what changed. Quick card and normal cards come from the same sorted services, and _servicesByKey
// is refilled in the same pass, so a key shown by the view leads to the record its card was built
// from.
void DiscoveryScreenState::rebuildCards()
{
    if (!_scope || !_discovery) {
        return;
    }
    const RobotAliases& aliases = _scope->read(robotAliasesProvider);
    auto& configs = _scope->get(robotDeviceConfigsProvider);
    const discovery::DisplayOrder order = _discovery->displayOrder();
    const QList<ServiceRecord> services = order.sortServicesForDisplay(_discovery->services());

    auto armEntry = [&](const ServiceRecord& record, const QString& serial) {
        const std::optional<QString> remote = discovery::remoteRobotDisplayName(record, serial);
        const QString display = resolveRobotDisplayName(aliases, remote, serial);
        // The serial stays the card's key as announced; only what is shown of it is cleaned.
        const QString shownSerial = displayText(serial);
        DiscoveryArmEntry entry;
        entry.serial = serial;
        // The comparison uses the uncleaned texts: a name equal to the serial means that there is
        // no real name. Serial A1 without a name is shown as "机械臂 A1", and with the name Left as
        // "Left".
        entry.name = display == serial ? QStringLiteral("机械臂 ") + shownSerial : displayText(display);
        entry.serialLine = QStringLiteral("序列号 ") + shownSerial;
        entry.configLine = device_config_ui::describeDeviceConfig(configs.configForSerial(serial));
        entry.favorite = _discovery->isFavoriteSerial(serial);
        return entry;
    };

    QList<DiscoveryCardRow> rows;
    _servicesByKey.clear();
    // The match is not taken out of the list, so the same service appears again among the normal
    // cards below.
    if (auto match = order.findLastConnectedMatch(services)) {
        const auto& [record, serial] = *match;
        const QString primary = discovery::primaryIpFromService(record);
        const QString host = discovery::serviceDisplayName(record, primary);
        const QString version = discovery::serviceFirmwareVersion(record);
        // A service whose display name is just its primary address shows it once. Otherwise the
        // name is followed by all addresses: host h with a and b gives "h · a / b".
        const QString hostPart =
            host == primary ? primary
                            : host + QStringLiteral(" · ") + discovery::ipsFromService(record).join(QStringLiteral(" / "));
        DiscoveryCardRow card;
        card.key = kQuickPrefix + discovery::serviceKey(record);
        card.kind = DiscoveryCardRow::Kind::quick;
        card.arm = armEntry(record, serial);
        card.firstLine = version.isEmpty()
                             ? QStringLiteral("上次连接 · ") + hostPart
                             : QStringLiteral("上次连接 · ") + hostPart + QStringLiteral(" · 固件 ") + version;
        _servicesByKey.insert(card.key, record);
        rows.append(card);
    }
    for (const ServiceRecord& record : services) {
        QString key = kServicePrefix + discovery::serviceKey(record);
        // The model needs unique keys, and two services may report the same one. For a service key
        // k the first card gets "service:k" and the second "service:k+". As the suffix depends on
        // the display order, it belongs to the position among the duplicates and not to a
        // particular service.
        while (_servicesByKey.contains(key)) {
            key += QLatin1Char('+');
        }
        _servicesByKey.insert(key, record);
        const QString primary = discovery::primaryIpFromService(record);
        const QString host = discovery::serviceDisplayName(record, primary);
        const QStringList ips = discovery::ipsFromService(record);
        const QStringList serials = order.sortSerialsForDisplay(discovery::availableSerials(record));
        DiscoveryCardRow card;
        card.key = key;
        card.hostName = host;
        card.showHostLine = host != primary;
        card.hostLine = QStringLiteral("设备: ") + host;
        card.ipSummary = ipSummary(ips);
        card.otaCapable = discovery::isOtaCapable(record);
        card.firmwareSummary = discovery::buildFirmwareSummary(card.otaCapable, discovery::serviceOtaState(record),
                                                               discovery::serviceFirmwareVersion(record));
        // Compared with the bare service key, without prefix or suffix, so duplicates are
        // highlighted together. An unset highlight equals no key.
        card.highlighted = _discovery->highlightedServiceKey() == discovery::serviceKey(record);
        // Discovery is connected before the firmware flow is created, so a rebuild could come
        // while the pointer is still null.
        card.upgrading = _firmwareFlow && _firmwareFlow->isUpgrading(discovery::serviceKey(record));
        card.firmwareLabel = QStringLiteral("固件升级");
        // Exactly one serial makes a single card. None at all also takes the host branch, with an
        // empty list and the count line "可连接机械臂 0 台".
        if (serials.size() == 1) {
            card.kind = DiscoveryCardRow::Kind::single;
            card.arm = armEntry(record, serials.first());
        } else {
            card.kind = DiscoveryCardRow::Kind::host;
            for (const QString& serial : serials) {
                card.serials.append(armEntry(record, serial));
            }
            card.countLine =
                QStringLiteral("可连接机械臂 ") + QString::number(serials.size()) + QStringLiteral(" 台");
        }
        rows.append(card);
    }
    _cards.setRows(rows);
}

std::optional<ServiceRecord> DiscoveryScreenState::serviceForKey(const QString& key) const
{
    auto it = _servicesByKey.find(key);
    if (it == _servicesByKey.end()) {
        return std::nullopt;
    }
    // Returned as a copy, so an action that waits on a dialog or the network keeps its record
    // while rebuildCards() clears and refills the map.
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
    // The lambda captures nothing and gets its data as parameters: those are copied into the
    // coroutine, while captures would go away with the temporary lambda at the first suspension.
    // The guarded pointer covers a page deleted in the meantime.
    guarded_zone::spawn([](QPointer<DiscoveryScreenState> self, QString key, QString serial) -> QCoro::Task<void> {
        if (self) {
            co_await self->connectToArm(key, serial);
        }
    }(this, key, serial));
}

QCoro::Task<bool> DiscoveryScreenState::connectToArm(QString key, QString serial)
{
    const auto record = serviceForKey(key);
    // The card may have gone between the click and this call; an unknown key ends as a failed
    // connection, without a message from here.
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
    // All announced addresses are passed on, not just the primary one. The request is a local of
    // this coroutine and stays alive until the awaited call has finished.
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
    // The key is resolved once at the start; later refreshes do not change the target of a running
    // rename.
    const auto record = serviceForKey(key);
    if (!record || !_renameFlow) {
        co_return;
    }
    const QString primary = discovery::primaryIpFromService(*record);
    RenameTarget target;
    target.serial = serial;
    target.addresses = discovery::ipsFromService(*record);
    target.displayName = displayNameFor(*record, serial);
    target.hostName = discovery::serviceDisplayName(*record, primary);
    co_await _renameFlow->rename(target);
}

// ---- device configuration ----

void DiscoveryScreenState::showDeviceConfig(const QString& key, const QString& serial)
{
    const auto record = serviceForKey(key);
    if (!record) {
        return;
    }
    // The name is worked out now and both texts are passed by value, so the dialog no longer
    // depends on the card.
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
    // Owned by the page, not by the dialog. It is kept after closing and released by the next
    // opening, so at most the latest state lingers between two openings.
    auto* state = new DeviceConfigDialogState(*_scope, displayName, serial, this);
    _lastDialogState = state;
    state->setNavigator(_navigator);
    // The callback may outlive the page, so it goes through the guarded pointer and not through
    // this.
    state->setNotice([self](const QString& text, NoticeKind kind, int ms) {
        if (self) {
            self->showNotice(text, kind, ms);
        }
    });
    QVariantMap properties;
    properties.insert(QStringLiteral("dialogState"), QVariant::fromValue<QObject*>(state));
    QPointer<DialogHandle> handle = _navigator->openDialog(dialogUrl(u"DeviceConfigDialog"), properties);
    // The dialog needs the state to open and the state needs the dialog's handle, hence the handle
    // is set afterwards.
    state->setHandle(handle);
    // Nothing of the page is touched after this wait, so the page may be deleted while the dialog
    // is open.
    co_await AppNavigator::waitForClose(handle);
}

// ---- firmware upgrade ----

void DiscoveryScreenState::startFirmwareUpgrade(const QString& key)
{
    guarded_zone::spawn([](QPointer<DiscoveryScreenState> self, QString key) -> QCoro::Task<void> {
        if (self) {
            co_await self->upgradeFirmware(key);
        }
    }(this, key));
}

QCoro::Task<void> DiscoveryScreenState::upgradeFirmware(QString key)
{
    const auto record = serviceForKey(key);
    if (!record || !_firmwareFlow) {
        co_return;
    }
    FirmwareUpgradeTarget target;
    // The flow gets the bare service key, the same one rebuildCards() asks isUpgrading() about. An
    // upgrade started from card "service:k+" therefore marks the cards of all services with key k.
    target.serviceKey = discovery::serviceKey(*record);
    target.ip = discovery::primaryIpFromService(*record);
    target.port = discovery::otaHttpPort(*record);
    target.otaCapable = discovery::isOtaCapable(*record);
    co_await _firmwareFlow->startFirmwareUpgrade(target);
}

void DiscoveryScreenState::setFirmwareOtaOptions(FirmwareOtaService::Options options)
{
    if (_firmwareFlow) {
        _firmwareFlow->setOtaOptions(std::move(options));
    }
}

QCoro::Task<void> DiscoveryScreenState::showBlocker(OperationPreflightBlocker blocker)
{
    // Without a navigator or a mounted page there is nowhere to show the dialog; the call then
    // ends at once, as if it had been closed.
    if (!_navigator || !_scope || !isMounted()) {
        co_return;
    }
    co_await showOperationPreflightDialog(*_navigator, *_scope, std::move(blocker));
}

QCoro::Task<bool> DiscoveryScreenState::confirmUpgrade(QString currentVersion, QString targetVersion, qint64 size,
                                                       QStringList releaseNotes)
{
    // When the question cannot be asked the answer is no, so an upgrade never starts unconfirmed.
    if (!_navigator || !isMounted()) {
        co_return false;
    }
    QVariantList rows{
        QVariantMap{{QStringLiteral("text"), QStringLiteral("当前版本：") + currentVersion}},
        QVariantMap{{QStringLiteral("text"), QStringLiteral("目标版本：") + targetVersion}, {QStringLiteral("strong"), true}},
        QVariantMap{{QStringLiteral("text"), QStringLiteral("更新包大小：") + formatByteSize(size)}},
    };
    // The heading is added together with the notes, so an upgrade without notes has no empty
    // section.
    if (!releaseNotes.isEmpty()) {
        rows.append(QVariantMap{{QStringLiteral("text"), QStringLiteral("更新说明")}, {QStringLiteral("strong"), true}});
        for (const QString& note : releaseNotes) {
            rows.append(QVariantMap{{QStringLiteral("text"), QStringLiteral("• ") + note}});
        }
    }
    QVariantMap properties;
    properties.insert(QStringLiteral("title"), QStringLiteral("固件升级"));
    properties.insert(QStringLiteral("look"), QStringLiteral("shell"));
    properties.insert(QStringLiteral("rows"), rows);
    properties.insert(QStringLiteral("buttons"),
                      QVariantList{QVariantMap{{QStringLiteral("label"), QStringLiteral("取消")},
                                               {QStringLiteral("result"), false}},
                                   QVariantMap{{QStringLiteral("label"), QStringLiteral("开始升级")},
                                               {QStringLiteral("result"), true},
                                               {QStringLiteral("color"), QStringLiteral("cyan")},
                                               {QStringLiteral("filled"), true}}});
    const QVariant result = co_await _navigator->showDialog(dialogUrl(u"ConfirmDialog"), properties);
    // Only a real boolean true counts as consent. Closing the dialog without a button may give
    // another type, and toBool() alone would also accept a non-empty string such as "yes".
    co_return result.typeId() == QMetaType::Bool && result.toBool();
}

DialogHandle* DiscoveryScreenState::openProgress(ProgressModel* model)
{
    if (!_navigator) {
        // The model is handed over with the call: it is deleted here when it cannot be shown, and
        // the caller must not use it after getting null.
        delete model;
        return nullptr;
    }
    // The upgrade's note: titled "固件升级中", ring or bar and the step below, 420 units wide.
    return _navigator->openProgress(model, DialogLook::titled);
}

QCoro::Task<void> DiscoveryScreenState::showMessage(QString title, QString text)
{
    if (!_navigator || !isMounted()) {
        co_return;
    }
    QVariantMap properties;
    properties.insert(QStringLiteral("title"), title);
    properties.insert(QStringLiteral("message"), text);
    properties.insert(QStringLiteral("look"), QStringLiteral("shell"));
    properties.insert(QStringLiteral("buttons"), QVariantList{QVariantMap{{QStringLiteral("label"), QStringLiteral("知道了")},
                                                                          {QStringLiteral("result"), true},
                                                                          {QStringLiteral("color"), QStringLiteral("cyan")}}});
    co_await _navigator->showDialog(dialogUrl(u"ConfirmDialog"), properties);
}

// ---- after provisioning ----

void DiscoveryScreenState::showProvisioningSearchHint()
{
    // Stopping first gives a second provisioning the full display time and keeps the earlier timer
    // from clearing the new hint. When the time is up, the handler set in init() removes the hint.
    _provisioningHintTimer.stop();
    if (!isMounted() || !_discovery) {
        return;
    }
    _discovery->setDiscoveryHint(QStringLiteral("已完成配网，正在搜索机械臂..."));
    _provisioningHintTimer.start(_timings.ble.hint);
}

// ---- UI ----

std::unique_ptr<ConnectingDialog> DiscoveryScreenState::showConnectingDialog(const QString& headline,
                                                                             const QString& detail)
{
    if (!_navigator) {
        // The caller gets an object even without a navigator, so it can close the dialog without
        // testing for null.
        return std::make_unique<HandleDialog>(nullptr);
    }
    return std::make_unique<HandleDialog>(_navigator->openDialog(
        dialogUrl(u"ProgressDialog"), {{QStringLiteral("headline"), headline}, {QStringLiteral("detail"), detail}}));
}

void DiscoveryScreenState::showNotice(const QString& text, NoticeKind kind, int durationMs)
{
    if (!isMounted()) {
        return;
    }
    // The signal is emitted even when there is no navigator to show the snack bar.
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
    // Accepts nothing but one of the offered addresses; a cancelled dialog or any other result
    // means no choice. The list is a reference read after the wait, so the caller must keep it
    // alive until the task ends.
    if (result.typeId() != QMetaType::QString || !addresses.contains(result.toString())) {
        co_return std::nullopt;
    }
    co_return result.toString();
}
