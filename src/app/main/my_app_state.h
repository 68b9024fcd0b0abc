#pragma once

#include "navigation/app_navigator.h"
#include "main/design_scale.h"
#include "models/camera_connection_mode.h"
#include "providers/app_shell_provider.h"
#include "providers/core/provider_scope.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

// One tab of the bottom navigation bar.
struct NavItem {
    QString label;
    int icon;      // MDI code point
    QString page;  // page key, see MyAppState::chooseScreen
    bool operator==(const NavItem&) const = default;
};

// The page under the selected tab.
struct PageChoice {
    QString key;
    QString title;  // for the placeholder that stands in for the page
    bool operator==(const PageChoice&) const = default;
};

// Every decision of the root view: tabs by width, connection and camera setting, the selected
// tab and its corrections, the page under it, the design-size scaling and shell commands.
// Inputs (window size, cells) only mark the state dirty; one build per event-loop turn works
// everything out, like a frame. Corrections of the selected tab run after that build.
class RobotDisconnectFlow;
class GuiUpdatePrompt;

class MyAppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY windowSizeChanged)
    Q_PROPERTY(double windowHeight READ windowHeight WRITE setWindowHeight NOTIFY windowSizeChanged)
    Q_PROPERTY(AppNavigator* navigator READ navigator CONSTANT)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY built)
    Q_PROPERTY(bool compact READ compact NOTIFY built)
    Q_PROPERTY(bool connected READ connected NOTIFY built)
    Q_PROPERTY(bool cameraAvailable READ cameraAvailable NOTIFY built)
    Q_PROPERTY(QString cameraMode READ cameraModeText NOTIFY built)
    Q_PROPERTY(int cameraIndex READ cameraIndex NOTIFY built)
    Q_PROPERTY(bool onCameraPage READ onCameraPage NOTIFY built)
    Q_PROPERTY(QVariantList navItems READ navItemsVariant NOTIFY built)
    Q_PROPERTY(QString currentPage READ currentPage NOTIFY built)
    Q_PROPERTY(QString currentPageTitle READ currentPageTitle NOTIFY built)
    Q_PROPERTY(bool showStatusBar READ showStatusBar NOTIFY built)
    Q_PROPERTY(bool showFloatingCamera READ showFloatingCamera NOTIFY built)
    Q_PROPERTY(bool showRefreshButton READ showRefreshButton NOTIFY built)
    Q_PROPERTY(double designWidth READ designWidth NOTIFY built)
    Q_PROPERTY(double designHeight READ designHeight NOTIFY built)
    Q_PROPERTY(double scaleWidth READ scaleWidth NOTIFY built)
    Q_PROPERTY(double scaleHeight READ scaleHeight NOTIFY built)
    Q_PROPERTY(double scaleRadius READ scaleRadius NOTIFY built)
    Q_PROPERTY(double scaleText READ scaleText NOTIFY built)
public:
    // Runs the safe disconnect and ends when it is done.
    using DisconnectHook = std::function<QCoro::Task<void>()>;

    // Uses ProviderScope::current().
    explicit MyAppState(QObject* parent = nullptr);
    ~MyAppState() override;

    static std::vector<NavItem> buildNavItems(bool compact, bool cameraAvailable);
    static PageChoice chooseScreen(int index, bool compact, bool cameraAvailable, bool connected);

    double windowWidth() const { return _windowWidth; }
    void setWindowWidth(double width);
    double windowHeight() const { return _windowHeight; }
    void setWindowHeight(double height);

    AppNavigator* navigator() const { return _navigator; }
    int selectedIndex() const { return _selectedIndex; }
    bool compact() const { return _compact; }
    bool connected() const { return _connected; }
    bool cameraAvailable() const { return _cameraAvailable; }
    CameraConnectionMode cameraMode() const { return _cameraMode; }
    QString cameraModeText() const { return cameraConnectionModeText(_cameraMode); }
    int cameraIndex() const { return _compact ? 2 : 4; }
    bool onCameraPage() const { return _onCameraPage; }
    const std::vector<NavItem>& navItems() const { return _navItems; }
    QVariantList navItemsVariant() const;
    const PageChoice& page() const { return _page; }
    QString currentPage() const { return _page.key; }
    QString currentPageTitle() const { return _page.title; }
    // The status bar and the floating camera window stand only over connected pages.
    bool showStatusBar() const { return _connected && _selectedIndex != 0; }
    bool showFloatingCamera() const { return showStatusBar() && _cameraAvailable && !_onCameraPage; }
    bool showRefreshButton() const { return _selectedIndex == 0; }
    const DesignScale& designScale() const { return _scale; }
    double designWidth() const { return _scale.design.width(); }
    double designHeight() const { return _scale.design.height(); }
    double scaleWidth() const { return _scale.width; }
    double scaleHeight() const { return _scale.height; }
    double scaleRadius() const { return _scale.radius; }
    double scaleText() const { return _scale.text; }
    // True while the state fan-out is kept alive by the shell.
    bool watchingStateListener() const { return _stateListenerWatch.active(); }

    // Tab tap: tab 0 always, the others only while connected; anything else is ignored.
    Q_INVOKABLE void tapTab(int index);
    // The connection page's callback after a successful connect.
    Q_INVOKABLE void onConnected();
    // The floating camera window's open-page action.
    Q_INVOKABLE void openCameraPage();
    // The refresh button of the connection tab.
    Q_INVOKABLE void refresh();

    void setDisconnectHook(DisconnectHook hook) { _disconnectHook = std::move(hook); }

    // The status bar's disconnect, after its confirmation.
    Q_INVOKABLE void disconnectRobot();
    RobotDisconnectFlow* disconnectFlow() const { return _disconnectFlow; }
    GuiUpdatePrompt* updatePrompt() const { return _updatePrompt; }

signals:
    void windowSizeChanged();
    // A build finished: every derived property may have changed.
    void built();
    // The connection page re-runs its discovery.
    void refreshRequested();

private:
    void startUpdateCheckAfterFirstFrame();
    void markNeedsBuild();
    void build();
    void _syncNavigationIndex(bool compact, bool cameraAvailable);
    void select(int index);
    void onShellCommandChanged();
    QCoro::Task<void> runShellCommand(AppShellCommand command);

    QPointer<ProviderScope> _scope;
    AppNavigator* _navigator;
    int _selectedIndex = 0;
    std::optional<bool> _lastCameraAvailable;
    std::optional<bool> _lastCompactLayout;

    double _windowWidth = 0;
    double _windowHeight = 0;
    bool _buildScheduled = false;

    bool _compact = false;
    CameraConnectionMode _cameraMode = CameraConnectionMode::autoDetect;
    bool _connected = false;
    bool _cameraAvailable = false;
    bool _onCameraPage = false;
    std::vector<NavItem> _navItems;
    PageChoice _page;
    DesignScale _scale;

    DisconnectHook _disconnectHook;
    RobotDisconnectFlow* _disconnectFlow = nullptr;
    GuiUpdatePrompt* _updatePrompt = nullptr;
    CellSubscription _robotWatch;
    CellSubscription _statusWatch;
    CellSubscription _commandWatch;
    CellSubscription _stateListenerWatch;
};
