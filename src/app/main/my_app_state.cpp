/*
 * Keeps the application shell's state: the selected tab, the tabs on offer, the page shown and the
 * design scale. Provider changes, window sizes and tab selections meet in markNeedsBuild(), which
 * queues one build() for a later turn of the event loop; build() derives the rest and emits
 * built(). When a build finds that the selected index must move, it queues the move, which brings
 * another build. Shell commands arrive through a provider and run as coroutines.
 */
#include "my_app_state.h"

#include "main/after_first_frame.h"
#include "platform/app_info.h"
#include "platform/host_service_registry.h"
#include "platform/window_control.h"
#include "providers/robot_provider.h"
#include "services/link_loss_notice.h"
#include "services/robot_disconnect_flow.h"
#include "utils/guarded_zone.h"
#include "widgets/gui_update_prompt.h"
#include "widgets/standard_dialogs.h"

#include <QDebug>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QVariantMap>

namespace {
// MDI code points of the tab icons.
constexpr int iconWifi = 0xF05A9;
constexpr int iconTune = 0xF062E;
constexpr int iconArrowAll = 0xF0041;
constexpr int iconGestureTap = 0xF0741;
constexpr int iconCameraOutline = 0xF0D5D;
constexpr int iconShopping = 0xF049A;

// build() compares the provider's status text with exactly this string, so a different wording
// there would leave the shell unconnected.
const QString shellConnectedText = QStringLiteral("已连接");
const QString placeholderTitle = QStringLiteral("请先连接设备");

const NavItem connectionTab{QStringLiteral("连接"), iconWifi, QStringLiteral("connection")};
const NavItem jointTab{QStringLiteral("关节"), iconTune, QStringLiteral("joint")};
const NavItem poseTab{QStringLiteral("姿态"), iconArrowAll, QStringLiteral("pose")};
const NavItem interactiveTab{QStringLiteral("交互"), iconGestureTap, QStringLiteral("interactive")};
const NavItem cameraTab{QStringLiteral("末端画面"), iconCameraOutline, QStringLiteral("camera")};
const NavItem functionsTab{QStringLiteral("应用"), iconShopping, QStringLiteral("functions")};

// Returns a pointer to one of the constants above, or null for a key without a tab, such as
// "plainConnection".
const NavItem* tabForPage(const QString& key)
{
    for (const NavItem* tab : {&connectionTab, &jointTab, &poseTab, &interactiveTab, &cameraTab, &functionsTab}) {
        if (tab->page == key) {
            return tab;
        }
    }
    return nullptr;
}

// Target of the selected index when tabs appear or disappear; none when nothing moves.
std::optional<int> remapTarget(int index, bool wasCompact, bool compact, bool hadCamera, bool camera)
{
    // With the layout unchanged, only the functions tab moves, as it stands behind the camera tab.
    // In the wide layout it goes from 4 to 5 when the camera appears and back when it leaves. A
    // selected camera tab that disappears needs no target: index 4 then means functions.
    if (wasCompact == compact) {
        if (!hadCamera && camera) {
            if (compact && index == 2) {
                return 3;
            }
            if (!compact && index == 4) {
                return 5;
            }
        } else if (hadCamera && !camera) {
            if (compact && index == 3) {
                return 2;
            }
            if (!compact && index == 5) {
                return 4;
            }
        }
        return std::nullopt;
    }
    // The compact layout has no joint or pose tab, so both fall to interactive, index 1.
    if (compact) {  // wide to compact
        switch (index) {
        case 0:
            return 0;
        case 1:
        case 2:
        case 3:
            return 1;
        case 4:
            return 2;
        case 5:
            // Functions comes after the camera tab if there is one: index 3 with it, 2 without.
            return camera ? 3 : 2;
        default:
            return std::nullopt;
        }
    }
    // Joint and pose sit between connection and interactive in the wide layout, so each later
    // index grows by two. Compact 2 becomes 4, which is camera or functions in both layouts,
    // depending on the camera.
    switch (index) {  // compact to wide
    case 0:
        return 0;
    case 1:
        return 3;
    case 2:
        return 4;
    case 3:
        return 5;
    default:
        return std::nullopt;
    }
}
}  // namespace

MyAppState::MyAppState(QObject* parent)
    : QObject(parent), _scope(ProviderScope::current()), _navigator(new AppNavigator(this))
{
    installStandardDialogs(*_navigator);
    if (!_scope) {
        qWarning() << "【应用外壳】没有状态作用域";
    } else {
        auto rebuild = [this] { markNeedsBuild(); };
        _robotWatch = _scope->listen(selectedRobotProvider, this, rebuild);
        _statusWatch = _scope->listen(connectionStatusProvider, this, rebuild);
        _commandWatch = _scope->listen(appShellCommandProvider, this, [this] { onShellCommandChanged(); });

        // The flow gets a callback that selects the connection tab.
        _disconnectFlow = new RobotDisconnectFlow(*_scope, *_navigator, [this] { select(0); }, this);
        // The disconnect's own shutdown may end the link from the arm's side: no loss.
        new LinkLossNotice(*_scope, *_navigator, [flow = QPointer(_disconnectFlow)] { return flow && flow->isRunning(); },
                           this);
        // The flow pointer is a capture of the lambda, not part of the coroutine's frame, so
        // whoever calls the hook must hold the callable until the task ends.
        setDisconnectHook([flow = QPointer(_disconnectFlow)]() -> QCoro::Task<void> {
            if (flow) {
                co_await flow->disconnectRobot();
            }
        });
        HostServiceRegistry* platform = _scope->platform();
        if (WindowControl* window = platform ? platform->windowControl : nullptr) {
            connect(window, &WindowControl::closeRequested, _disconnectFlow, &RobotDisconnectFlow::onWindowClose);
        }
        // Without the host's version source (tests, tools) there is nothing to compare.
        if (AppInfo* appInfo = platform ? platform->appInfo : nullptr) {
            _updatePrompt = new GuiUpdatePrompt(std::make_unique<AppUpdateService>(appInfo, platform->urlOpener),
                                                *_navigator, this);
            // The check's network and TLS set-up wait behind the first frame. The view tree is
            // complete by the next turn of the loop, and the window is not on screen before it.
            QTimer::singleShot(0, _updatePrompt, [this] { startUpdateCheckAfterFirstFrame(); });
        }
    }
    // The first build is queued too, so a window size set before the event loop turns already
    // counts in it.
    markNeedsBuild();
}

MyAppState::~MyAppState() = default;

void MyAppState::startUpdateCheckAfterFirstFrame()
{
    // The prompt may be deleted during the wait, so the pointer is checked when the action runs.
    auto start = [prompt = QPointer(_updatePrompt)] {
        if (prompt) {
            guarded_zone::spawn(prompt->checkForGuiUpdateOnStartup());
        }
    };
    QQuickWindow* window = nullptr;
    // Climbs the QObject parents until one is a window or an item that is in a window; an item not
    // yet in a window does not end the search.
    for (QObject* owner = parent(); owner && !window; owner = owner->parent()) {
        if (auto* item = qobject_cast<QQuickItem*>(owner)) {
            window = item->window();
        } else {
            window = qobject_cast<QQuickWindow*>(owner);
        }
    }
    if (!window) {  // no view (tests, tools): nothing to wait for
        start();
        return;
    }
    constexpr std::chrono::milliseconds noFrameFallback{2000};
    // The prompt is the context, so the wait is dropped along with it.
    runAfterFirstFrame(*window, *_updatePrompt, noFrameFallback, start);
}

// remapTarget() and chooseScreen() have this order written into their indices, so the three must
// change together. With a camera, the wide layout is connection, joint, pose, interactive, camera,
// functions as 0 to 5; the compact one leaves out joint and pose and uses 0 to 3.
std::vector<NavItem> MyAppState::buildNavItems(bool compact, bool cameraAvailable)
{
    std::vector<NavItem> items{connectionTab};
    if (!compact) {
        items.push_back(jointTab);
        items.push_back(poseTab);
    }
    items.push_back(interactiveTab);
    if (cameraAvailable) {
        items.push_back(cameraTab);
    }
    items.push_back(functionsTab);
    return items;
}

PageChoice MyAppState::chooseScreen(int index, bool compact, bool cameraAvailable, bool connected)
{
    // The page lists always hold a camera slot. Without a camera its index means functions, so
    // compact 2 gives functions, matching the shorter list of buildNavItems(). An index out of
    // range falls back to the plain connection page.
    QString key;
    if (compact) {
        static const QStringList pages{QStringLiteral("connection"), QStringLiteral("interactive"),
                                       QStringLiteral("camera"), QStringLiteral("functions")};
        key = index >= 0 && index < pages.size() ? pages[index] : QStringLiteral("plainConnection");
        if (index == 2 && !cameraAvailable) {
            key = QStringLiteral("functions");
        }
    } else {
        static const QStringList pages{QStringLiteral("connection"), QStringLiteral("joint"),
                                       QStringLiteral("pose"),       QStringLiteral("interactive"),
                                       QStringLiteral("camera"),     QStringLiteral("functions")};
        key = index >= 0 && index < pages.size() ? pages[index] : QStringLiteral("plainConnection");
        if (index == 4 && !cameraAvailable) {
            key = QStringLiteral("functions");
        }
    }
    if (key == QLatin1String("connection") || key == QLatin1String("plainConnection")) {
        return {key, connectionTab.label};
    }
    // Without a connection, pages other than the connection page give way to the placeholder.
    if (!connected) {
        return {QStringLiteral("placeholder"), placeholderTitle};
    }
    // The keys that get this far all belong to a tab, so the lookup is not null.
    return {key, tabForPage(key)->label};
}

void MyAppState::setWindowWidth(double width)
{
    if (width == _windowWidth) {
        return;
    }
    _windowWidth = width;
    emit windowSizeChanged();
    markNeedsBuild();
}

void MyAppState::setWindowHeight(double height)
{
    if (height == _windowHeight) {
        return;
    }
    _windowHeight = height;
    emit windowSizeChanged();
    markNeedsBuild();
}

QVariantList MyAppState::navItemsVariant() const
{
    QVariantList list;
    for (const NavItem& item : _navItems) {
        list.append(QVariantMap{{QStringLiteral("label"), item.label},
                                {QStringLiteral("icon"), item.icon},
                                {QStringLiteral("page"), item.page}});
    }
    return list;
}

void MyAppState::tapTab(int index)
{
    // Connection can be tapped at any time, the other tabs only when connected. select() has no
    // such check: code can still set another index, and chooseScreen() then shows the placeholder.
    if (index == 0 || _connected) {
        select(index);
    }
}

void MyAppState::onConnected()
{
    // Index 1 is joint in the wide layout and interactive in the compact one.
    select(1);
}

void MyAppState::openCameraPage()
{
    select(cameraIndex());
}

void MyAppState::disconnectRobot()
{
    // There is no flow when the object was made without a scope.
    if (_disconnectFlow) {
        guarded_zone::spawn(_disconnectFlow->disconnectRobot());
    }
}

void MyAppState::refresh()
{
    emit refreshRequested();
}

void MyAppState::select(int index)
{
    // Only the index changes here; the page follows in the queued build.
    _selectedIndex = index;
    markNeedsBuild();
}

void MyAppState::markNeedsBuild()
{
    if (_buildScheduled) {
        return;
    }
    _buildScheduled = true;
    // Several changes in one turn of the loop give one build, as one frame would.
    QTimer::singleShot(0, this, [this] { guarded_zone::run([this] { build(); }); });
}

void MyAppState::build()
{
    // Cleared before the work, so that a change made during this build queues another one, and an
    // exception further down does not block later builds.
    _buildScheduled = false;
    const std::optional<SelectedRobot> robot =
        _scope ? _scope->read(selectedRobotProvider) : std::optional<SelectedRobot>();
    const QString status = _scope ? _scope->read(connectionStatusProvider) : QString();

    _compact = _windowWidth < 1024;
    // With no robot selected the mode counts as autoDetect.
    _cameraMode = robot ? cameraConnectionModeFromText(robot->value(QStringLiteral("camera_connection_mode")))
                        : CameraConnectionMode::autoDetect;
    _connected = status == shellConnectedText;
    _cameraAvailable = _connected && _cameraMode != CameraConnectionMode::disconnected;
    // Uses the index from before any remap; the build that follows the remap works it out again.
    _onCameraPage = _cameraAvailable && _selectedIndex == cameraIndex();

    _syncNavigationIndex(_compact, _cameraAvailable);

    _navItems = buildNavItems(_compact, _cameraAvailable);
    // Example: the wide layout loses its camera at index 5. Five tabs remain, so last is 4; the
    // remap has queued select(4), and the check below then finds nothing to do.
    if (_selectedIndex >= int(_navItems.size())) {
        const int last = int(_navItems.size()) - 1;
        // Runs after the remap: an index the remap already brought back in range stays.
        QTimer::singleShot(0, this, [this, last] {
            if (_selectedIndex > last) {
                select(last);
            }
        });
    }

    // The callback is empty because the subscription is held for its own sake while connected. The
    // active() test keeps repeated builds from subscribing again.
    if (_connected && _scope) {
        if (!_stateListenerWatch.active()) {
            _stateListenerWatch = _scope->listen(robotStateListenerProvider, this, [] {});
        }
    } else {
        _stateListenerWatch.release();
    }

    _scale = DesignScale::forWindow(QSizeF(_windowWidth, _windowHeight));
    _page = chooseScreen(_selectedIndex, _compact, _cameraAvailable, _connected);
    emit built();
}

void MyAppState::_syncNavigationIndex(bool compact, bool cameraAvailable)
{
    // Both exchanges run before the early return, so the first build already leaves values for the
    // next one to compare with.
    const std::optional<bool> wasCamera = std::exchange(_lastCameraAvailable, cameraAvailable);
    const std::optional<bool> wasCompact = std::exchange(_lastCompactLayout, compact);
    if (!wasCamera || !wasCompact) {
        return;  // first build
    }
    const std::optional<int> target = remapTarget(_selectedIndex, *wasCompact, compact, *wasCamera, cameraAvailable);
    if (target && *target != _selectedIndex) {
        const int index = *target;
        // Queued, as this runs in the middle of a build. The build it causes sees an unchanged
        // layout and camera, so the index is not moved twice.
        QTimer::singleShot(0, this, [this, index] { select(index); });
    }
}

void MyAppState::onShellCommandChanged()
{
    const std::optional<AppShellCommand> command = _scope->read(appShellCommandProvider);
    // Clearing the command changes the provider too; that empty value ends here.
    if (!command) {
        return;
    }
    const AppShellCommand value = *command;
    // Runs from the event loop, after the provider's notification has returned.
    QTimer::singleShot(0, this, [this, value] { guarded_zone::spawn(runShellCommand(value)); });
}

QCoro::Task<void> MyAppState::runShellCommand(AppShellCommand command)
{
    // The object can be destroyed while the hook is awaited, so self is tested before members are
    // used again.
    QPointer<MyAppState> self(this);
    switch (command) {
    case AppShellCommand::disconnectRobot:
        if (DisconnectHook hook = _disconnectHook) {
            // The copy keeps the callable (and its captures) alive while it runs.
            co_await hook();
        } else {
            qDebug() << "【应用外壳】断开连接尚未接入";
        }
        break;
    case AppShellCommand::goConnectionPage:
        // Pages opened above the shell are closed first, so the connection tab is what the user
        // sees.
        _navigator->popToFirst();
        select(0);
        break;
    }
    if (!self || !_scope) {
        co_return;
    }
    // Cleared only if it is still the same command; a different one set while this ran stays in
    // place.
    if (_scope->read(appShellCommandProvider) == command) {
        _scope->set(appShellCommandProvider, std::optional<AppShellCommand>());
    }
}
