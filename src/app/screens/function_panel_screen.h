#pragma once

#include "models/camera_connection_mode.h"
#include "models/workstation_plugin_state.h"
#include "providers/core/provider_scope.h"

#include <QCoroTask>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

class AppNavigator;

// One feature card as the page defines it.
struct FeatureCard {
    QString title;
    QString subtitle;
    int icon = 0;   // MDI code point
    QColor color;
    QUrl screen;    // empty: the feature's page does not exist yet
    bool requiresConnection = false;
    bool requiresCamera = false;
    QString pluginId;
};

// What one card shows, worked out from the cells.
struct FeatureCardView {
    bool enabledLook = false;
    QString line;
    std::optional<WorkstationPluginView> plugin;
};

// The function centre: nine feature cards behind the feature preflight, and the app-bar
// buttons. Rebuilt on connect, disconnect, a new selected record and plug-in state changes.
class FunctionPanelScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppNavigator* navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QVariantList cards READ cardsVariant NOTIFY changed)
public:
    // Uses ProviderScope::current().
    explicit FunctionPanelScreenState(QObject* parent = nullptr);

    static const std::vector<FeatureCard>& featureCards();
    static FeatureCardView deriveCard(const FeatureCard& card, bool connected, CameraConnectionMode mode,
                                      const QList<WorkstationPluginView>& plugins);
    static QColor pluginStatusColor(WorkstationPluginRuntimeStatus status);
    // Card height in logical pixels (not scaled) by device type (0 mobile, 1 tablet, 2 desktop).
    Q_INVOKABLE static int cardHeight(int deviceType);

    AppNavigator* navigator() const { return _navigator; }
    void setNavigator(AppNavigator* navigator);
    bool connected() const { return _connected; }
    CameraConnectionMode cameraMode() const { return _cameraMode; }
    const std::vector<FeatureCardView>& cardViews() const { return _views; }
    QVariantList cardsVariant() const;

    // A tap on a card, whatever its look.
    Q_INVOKABLE void tapCard(int index);
    Q_INVOKABLE void openAppStore();
    Q_INVOKABLE void openPluginCenter();
    QCoro::Task<void> onCardTap(int index);

signals:
    void navigatorChanged();
    void changed();

private:
    void rebuild();
    // Pushes a page; a feature whose page is not built yet shows the in-development notice.
    void openPage(const QUrl& page, const QString& title);

    QPointer<ProviderScope> _scope;
    QPointer<AppNavigator> _navigator;
    bool _connected = false;
    CameraConnectionMode _cameraMode = CameraConnectionMode::autoDetect;
    QList<WorkstationPluginView> _plugins;
    std::vector<FeatureCardView> _views;
    CellSubscription _linkWatch;
    CellSubscription _robotWatch;
    CellSubscription _pluginWatch;
};
