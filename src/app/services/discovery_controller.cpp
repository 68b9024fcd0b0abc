/*
 * Keeps the list of arms found by an mDNS browse, together with the favourites, the last connected
 * serial and the highlight that decide how the list is ordered. Browser events flow through
 * resolve into upsertResolvedService, and changes of state are announced through the one changed
 * signal. Quick-access data is loaded by start and written back whole on each mark, so start has
 * to run before serials are marked.
 */
#include "discovery_controller.h"

#include "platform/mdns_browser.h"
#include "platform/host_service_registry.h"
#include "providers/core/provider_scope.h"
#include "providers/settings_dir_provider.h"
#include "utils/guarded_zone.h"
#include "utils/log_text.h"

#include <QDebug>
#include <QTimer>

namespace {
const QString kDiscoveryLogTag = QStringLiteral("【设备发现】");
}  // namespace

DiscoveryController::DiscoveryController(ProviderScope& scope, DiscoveryTimings timings, QObject* parent)
    : QObject(parent),
      _scope(&scope),
      _timings(timings),
      _quickAccessService(settingsDirectory(scope.read(settingsDirProvider)))
{
}

DiscoveryController::~DiscoveryController()
{
    // Disconnecting comes first, so that an event raised by stopping cannot reach a controller
    // that is being destroyed.
    if (_discovery) {
        _discovery->disconnect(this);
        _discovery->stop();
    }
}

// Loads the favourites before the browse, so the first arms found can already be ordered by them.
void DiscoveryController::start()
{
    loadQuickAccessState();
    startMdnsDiscovery();
}

void DiscoveryController::startMdnsDiscovery()
{
    // The old browser is cut off before it is stopped; a late event from it would otherwise put a
    // service into the list cleared below.
    if (_discovery) {
        _discovery->disconnect(this);
        guarded_zone::run([&] { _discovery->stop(); });
        _discovery.reset();
    }
    // The scope is a guarded pointer and may be gone. A missing factory is thrown inside the try
    // block, so it ends like a browser that fails to start.
    MdnsBrowserFactory* factory = _scope && _scope->platform() ? _scope->platform()->mdnsBrowserFactory : nullptr;
    _services.clear();
    _isSearching = true;
    emit changed();
    try {
        if (!factory) {
            throw MdnsBrowserException(QStringLiteral("没有 mDNS 浏览器"));
        }
        _discovery = factory->createBrowser();
        MdnsBrowser* browser = _discovery.get();
        // A found record without a host only triggers a resolve. The list itself is filled from
        // the resolved and updated events.
        connect(browser, &MdnsBrowser::serviceFound, this, guarded_zone::wrap([browser](const ServiceRecord& r) {
                    if (!r.host) {
                        browser->resolve(r);
                    }
                }));
        connect(browser, &MdnsBrowser::serviceResolved, this,
                guarded_zone::wrap([this](const ServiceRecord& r) { upsertResolvedService(r); }));
        connect(browser, &MdnsBrowser::serviceUpdated, this,
                guarded_zone::wrap([this](const ServiceRecord& r) { upsertResolvedService(r); }));
        connect(browser, &MdnsBrowser::serviceLost, this, guarded_zone::wrap([this](const ServiceRecord& r) { onLost(r); }));
        // Started after the connections are made, so that services reported at once are not
        // missed.
        browser->start(discovery::kServiceType);
        // Never cancelled: any browse's timer ends the searching state.
        QTimer::singleShot(_timings.searchWindow, Qt::PreciseTimer, this, [this] {
            // The flag may already be down after a stop or a failed start; the check avoids a
            // needless changed signal.
            if (_isSearching) {
                _isSearching = false;
                emit changed();
            }
        });
    } catch (const std::exception& e) {
        // The failure is logged and not passed on: the caller sees an empty list and a finished
        // search.
        qDebug().noquote() << kDiscoveryLogTag + logText(QString::fromUtf8(e.what()));
        _isSearching = false;
        emit changed();
    }
}

// The browser object is kept after stopping; the next startMdnsDiscovery or the destructor
// disposes of it.
void DiscoveryController::stopMdnsDiscovery()
{
    if (_discovery) {
        guarded_zone::run([&] { _discovery->stop(); });
    }
    if (_isSearching) {
        _isSearching = false;
        emit changed();
    }
}

discovery::DisplayOrder DiscoveryController::displayOrder() const
{
    return {_lastConnectedSerial, _favoriteSerials, _highlightedServiceKey};
}

// Replaces both values, so leaving out the key clears an earlier highlight. A message without a
// key makes upsertResolvedService highlight the next listable arm.
void DiscoveryController::setDiscoveryHint(std::optional<QString> message, std::optional<QString> highlightedKey)
{
    _discoveryHintMessage = std::move(message);
    _highlightedServiceKey = std::move(highlightedKey);
    emit changed();
}

void DiscoveryController::upsertResolvedService(const ServiceRecord& record)
{
    const QString key = discovery::serviceKey(record);
    const auto sameService = [&](const ServiceRecord& stored) {
        return stored.name == record.name && stored.type == record.type;
    };
    if (!discovery::isListable(record)) {
        // Nothing to connect to: not offered, and an earlier card of it goes.
        qDebug().noquote() << kDiscoveryLogTag + QStringLiteral("忽略没有可用地址的服务: ") + logText(record.name);
        if (_services.removeIf(sameService) > 0) {
            emit changed();
        }
        return;
    }
    // Name and type identify a service, so a new address replaces the stored record in its place
    // instead of adding a second card.
    auto it = std::find_if(_services.begin(), _services.end(), sameService);
    if (it != _services.end()) {
        *it = record;
    } else {
        _services.append(record);
    }
    // Fires once per hint: if A and then B resolve, A sets the key and B finds it taken.
    if (_discoveryHintMessage && !_highlightedServiceKey) {
        _highlightedServiceKey = key;
        _discoveryHintMessage = QStringLiteral("已找到新加入网络的机械臂，可以直接连接");
    }
    emit changed();
}

void DiscoveryController::onLost(const ServiceRecord& record)
{
    _services.removeIf([&](const ServiceRecord& stored) { return stored.name == record.name; });
    emit changed();
}

void DiscoveryController::toggleFavoriteSerial(const QString& serial)
{
    const bool favorite = !isFavoriteSerial(serial);
    try {
        // The new mark is already in memory when saving fails, so the error notice replaces the
        // success notice but does not undo the mark.
        setFavoriteSerial(serial, favorite);
    } catch (const SettingsWriteException& e) {
        emit notice(e.message(), NoticeKind::error, 4000);
        return;
    }
    if (favorite) {
        emit notice(QStringLiteral("已加入常用设备"), NoticeKind::success, 2000);
    } else {
        emit notice(QStringLiteral("已移出常用设备"), NoticeKind::info, 2000);
    }
}

void DiscoveryController::setFavoriteSerial(const QString& serial, bool favorite)
{
    // Adding is skipped for a serial already present, and removal takes out every copy, including
    // duplicates read from the file.
    QStringList next = _favoriteSerials;
    if (favorite) {
        if (!next.contains(serial)) {
            next.append(serial);
        }
    } else {
        next.removeAll(serial);
    }
    _favoriteSerials = next;
    emit changed();
    saveQuickAccessState();
}

void DiscoveryController::markLastConnectedSerial(const QString& serial)
{
    _lastConnectedSerial = serial;
    emit changed();
    saveQuickAccessState();
}

void DiscoveryController::loadQuickAccessState()
{
    const RobotQuickAccessState state = _quickAccessService.loadState();
    _favoriteSerials = state.favoriteSerials;
    _lastConnectedSerial = state.lastConnectedSerial;
    emit changed();
}

// Writes both values together. Saving before loadQuickAccessState has run would replace the stored
// counterpart with an empty one.
void DiscoveryController::saveQuickAccessState()
{
    _quickAccessService.saveState({_lastConnectedSerial, _favoriteSerials});
}
