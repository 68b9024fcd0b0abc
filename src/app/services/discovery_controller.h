#pragma once

#include "models/discovered_service.h"
#include "services/notice_kind.h"
#include "services/robot_quick_access_service.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

class MdnsBrowser;
class ProviderScope;

struct DiscoveryTimings {
    // A browse counts as searching for this long after its start.
    std::chrono::milliseconds searchWindow{12000};
};

// The arm list of the connection page: the browse and its events, the searching flag, the
// favourites and last-connected serial with their file, and the display order.
class DiscoveryController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY changed)
public:
    DiscoveryController(ProviderScope& scope, DiscoveryTimings timings = {}, QObject* parent = nullptr);
    ~DiscoveryController() override;

    // The page's first set-up: loads the quick-access file and starts a browse.
    void start();
    // Restarts the browse: a new browser, an empty list, searching for the next 12 s.
    void startMdnsDiscovery();
    // Stops the browse; the list stays.
    void stopMdnsDiscovery();

    bool isSearching() const { return _isSearching; }
    const QList<ServiceRecord>& services() const { return _services; }
    QList<ServiceRecord> servicesForDisplay() const { return displayOrder().sortServicesForDisplay(_services); }
    discovery::DisplayOrder displayOrder() const;

    const QStringList& favoriteSerials() const { return _favoriteSerials; }
    const std::optional<QString>& lastConnectedSerial() const { return _lastConnectedSerial; }
    const std::optional<QString>& highlightedServiceKey() const { return _highlightedServiceKey; }
    const std::optional<QString>& discoveryHintMessage() const { return _discoveryHintMessage; }
    // Set by the provisioning flow: the next arm found is highlighted.
    void setDiscoveryHint(std::optional<QString> message, std::optional<QString> highlightedKey = std::nullopt);

    bool isFavoriteSerial(const QString& serial) const { return _favoriteSerials.contains(serial); }
    // Flips the mark, saves and announces it; a failed save is announced as an error.
    void toggleFavoriteSerial(const QString& serial);
    // Throws SettingsWriteException when the file cannot be written (the mark stays changed).
    void setFavoriteSerial(const QString& serial, bool favorite);
    // Throws SettingsWriteException when the file cannot be written.
    void markLastConnectedSerial(const QString& serial);

    void upsertResolvedService(const ServiceRecord& record);

signals:
    void changed();
    // A short message for the page's snack bar.
    void notice(const QString& text, NoticeKind kind, int durationMs);

private:
    void loadQuickAccessState();
    void saveQuickAccessState();
    void onLost(const ServiceRecord& record);

    QPointer<ProviderScope> _scope;
    DiscoveryTimings _timings;
    RobotQuickAccessService _quickAccessService;
    std::unique_ptr<MdnsBrowser> _discovery;
    QList<ServiceRecord> _services;
    bool _isSearching = false;
    QStringList _favoriteSerials;
    std::optional<QString> _lastConnectedSerial;
    std::optional<QString> _highlightedServiceKey;
    std::optional<QString> _discoveryHintMessage;
};
