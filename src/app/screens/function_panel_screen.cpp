/*
 * Combines a fixed table of feature cards with the working link, the selected robot and the plugin
 * list to decide what the page shows and what a tap does. The state is recomputed at construction
 * and when one of those three providers reports a change, giving one view per card in table order,
 * so the same index serves both lists. A tap passes the preflight check first, then the plugin
 * status, and only then opens the card's page, relying on the connection and camera mode stored by
 * the last recompute.
 */
#include "function_panel_screen.h"

#include "navigation/app_navigator.h"
#include "providers/robot_provider.h"
#include "providers/workstation_plugin_provider.h"
#include "services/operation_preflight_service.h"
#include "utils/guarded_zone.h"
#include "widgets/global_status_bar_state.h"
#include "widgets/operation_preflight_dialog.h"

#include <QHash>
#include <QVariantMap>

namespace {
const QColor amber(0xFF, 0xC1, 0x07);
const QColor cyan(0x00, 0xBC, 0xD4);
const QColor blueAccent(0x44, 0x8A, 0xFF);
const QColor purpleAccent(0xE0, 0x40, 0xFB);
const QColor tealAccent(0x64, 0xFF, 0xDA);
const QColor redAccent(0xFF, 0x52, 0x52);
const QColor deepOrangeAccent(0xFF, 0x6E, 0x40);
const QString workstationCore = QStringLiteral("workstation-core");
constexpr int noticeMs = 2000;
}  // namespace

FunctionPanelScreenState::FunctionPanelScreenState(QObject* parent)
    : QObject(parent), _scope(ProviderScope::current())
{
    if (_scope) {
        // One handler serves all three watches: it recomputes everything, so it does not matter
        // which provider changed or in what order.
        auto again = [this] { rebuild(); };
        _linkWatch = _scope->listen(workingLinkProvider, this, again);
        _robotWatch = _scope->listen(selectedRobotProvider, this, again);
        _pluginWatch = _scope->listen(workstationPluginManagerProvider, this, again);
    }
    rebuild();
}

// Built on the first call and kept for the life of the program, so references to its cards stay
// valid. The position of a card is its index in _views and in tapCard. A card with an empty page
// address still appears, and openPage answers its tap with a notice; a card with an empty plugin
// id skips the plugin lookup.
const std::vector<FeatureCard>& FunctionPanelScreenState::featureCards()
{
    using namespace status_colors;
    // Pages join their cards as they are built; until then a card tells that it is in development.
    static const std::vector<FeatureCard> cards{
        {"积木编程", "拖拽式编程，保存/分享程序", 0xF0431, amber,
         QUrl(QStringLiteral("qrc:/Quillmoor/screens/BlockProgrammingScreen.qml")), false, false, {}},
        {"轨迹示教", "手动拖动机械臂录制轨迹并回放", 0xF0462, cyan,
         QUrl(QStringLiteral("qrc:/Quillmoor/screens/TrajectoryTeachingScreen.qml")), false, false, {}},
        {"VR遥操作", "使用Quest VR设备遥控机械臂", 0xF0894, greenAccent,
         QUrl(QStringLiteral("qrc:/Quillmoor/screens/VRTeleoperationScreen.qml")), false, false, {}},
        {"姿态规划", "末端位姿规划与路径生成（开发中）", 0xF03CC, blueAccent, {}, false, false, {}},
        {"打印板取件", "拓竹 A1 样例：打印完成冷却后板载取件与出料放置", 0xF042A, orangeAccent,
         QUrl(QStringLiteral("qrc:/Quillmoor/screens/PrintBedPickupScreen.qml")), true, true, workstationCore},
        {"工件装配", "静止工件位姿估计、装配规划与关键帧可视化", 0xF08D6, lightBlueAccent,
         QUrl(QStringLiteral("qrc:/Quillmoor/screens/AssemblyTaskScreen.qml")), true, true, workstationCore},
        {"视觉抓取", "多视角扫描、点云重建、桌面分割与位姿拟合", 0xF06D0, purpleAccent,
         QUrl(QStringLiteral("qrc:/Quillmoor/screens/PointCloudGraspScreen.qml")), true, true,
         workstationCore},
        {"手眼标定", "跟随提示采集画面，完成相机与机械臂配合校准", 0xF0B69, tealAccent,
         QUrl(QStringLiteral("qrc:/Quillmoor/screens/HandEyeCalibrationScreen.qml")), true, true, {}},
        {"力控模式", "阻抗/力控交互（开发中）", 0xF1822, orangeAccent, {}, false, false, {}},
    };
    return cards;
}

// Works from its arguments alone, without reading the screen's state, so a card's look can be
// computed for any combination of link, camera mode and plugins.
FeatureCardView FunctionPanelScreenState::deriveCard(const FeatureCard& card, bool connected,
                                                     CameraConnectionMode mode,
                                                     const QList<WorkstationPluginView>& plugins)
{
    const bool cameraBlocked = card.requiresCamera && mode == CameraConnectionMode::disconnected;
    FeatureCardView view;
    // This affects only the look. The plugin status plays no part in it, and a tap is judged
    // separately in onCardTap, so a dimmed card can still be tapped to learn the reason.
    view.enabledLook = connected && !cameraBlocked;
    if (!card.pluginId.isEmpty()) {
        // A later view with the same id replaces an earlier one.
        for (const WorkstationPluginView& plugin : plugins) {
            if (plugin.manifest.pluginId == card.pluginId) {
                view.plugin = plugin;
            }
        }
    }
    // The camera text takes precedence over the plugin status. A card without a matching plugin
    // shows its plain subtitle, as does one whose plugin is running; with any other status the
    // label is appended to the subtitle.
    if (cameraBlocked) {
        view.line = QStringLiteral("当前设备配置为未连接末端相机");
    } else if (!view.plugin || view.plugin->status == WorkstationPluginRuntimeStatus::running) {
        view.line = card.subtitle;
    } else {
        view.line = card.subtitle + QStringLiteral(" · 能力包") + workstationPluginStatusLabel(view.plugin->status);
    }
    return view;
}

// The four states in which work is under way share one colour. The switch has no default, so a
// compiler that checks enum switches can point out a newly added status; the two idle states leave
// it for the neutral colour at the end.
QColor FunctionPanelScreenState::pluginStatusColor(WorkstationPluginRuntimeStatus status)
{
    using S = WorkstationPluginRuntimeStatus;
    switch (status) {
    case S::running:
        return status_colors::greenAccent;
    case S::updateAvailable:
        return status_colors::orangeAccent;
    case S::error:
        return redAccent;
    case S::incompatible:
        return deepOrangeAccent;
    case S::installing:
    case S::starting:
    case S::stopping:
    case S::uninstalling:
        return status_colors::lightBlueAccent;
    case S::notInstalled:
    case S::installed:
        break;
    }
    return status_colors::white70;
}

// Any device type other than 0 and 1 gets the tallest card.
int FunctionPanelScreenState::cardHeight(int deviceType)
{
    return deviceType == 0 ? 196 : deviceType == 1 ? 208 : 220;
}

void FunctionPanelScreenState::setNavigator(AppNavigator* navigator)
{
    if (_navigator != navigator) {
        _navigator = navigator;
        emit navigatorChanged();
    }
}

void FunctionPanelScreenState::rebuild()
{
    if (!_scope) {
        return;
    }
    // The function centre's own test: a working link exists (not the status text).
    _connected = workingLink(*_scope) != nullptr;
    const std::optional<SelectedRobot> robot = _scope->read(selectedRobotProvider);
    // The mode is stored because both deriveCard and the later preflight check in onCardTap use
    // it.
    _cameraMode = cameraConnectionModeFromText(robot ? robot->value(QStringLiteral("camera_connection_mode")) : QString());
    _plugins = _scope->read(workstationPluginManagerProvider).plugins;
    _views.clear();
    for (const FeatureCard& card : featureCards()) {
        _views.push_back(deriveCard(card, _connected, _cameraMode, _plugins));
    }
    // Emitted once, after the views are complete, so a handler that reads the cards does not meet
    // a half-filled list.
    emit changed();
}

QVariantList FunctionPanelScreenState::cardsVariant() const
{
    QVariantList list;
    const std::vector<FeatureCard>& cards = featureCards();
    for (size_t i = 0; i < cards.size(); ++i) {
        const FeatureCardView& view = _views[i];
        QVariantMap map{{QStringLiteral("title"), cards[i].title},
                        {QStringLiteral("line"), view.line},
                        {QStringLiteral("icon"), cards[i].icon},
                        {QStringLiteral("color"), cards[i].color},
                        {QStringLiteral("enabledLook"), view.enabledLook},
                        {QStringLiteral("hasPlugin"), view.plugin.has_value()}};
        // These two keys exist only when hasPlugin is true, so the page must test that before
        // reading them. A running plugin gets its chip too, although its status is left out of the
        // card's line.
        if (view.plugin) {
            map.insert(QStringLiteral("pluginChip"),
                       QStringLiteral("能力包 · ") + workstationPluginStatusLabel(view.plugin->status));
            map.insert(QStringLiteral("pluginColor"), pluginStatusColor(view.plugin->status));
        }
        list.append(map);
    }
    return list;
}

void FunctionPanelScreenState::tapCard(int index)
{
    guarded_zone::spawn(onCardTap(index));
}

QCoro::Task<void> FunctionPanelScreenState::onCardTap(int index)
{
    // The notice's action can be chosen after this screen is gone; the guarded pointer then turns
    // null and the action does nothing.
    QPointer<FunctionPanelScreenState> self(this);
    const std::vector<FeatureCard>& cards = featureCards();
    // The sign is tested before the cast, since -1 as size_t would become a huge number.
    if (index < 0 || size_t(index) >= cards.size() || !_scope || !_navigator) {
        co_return;
    }
    const FeatureCard& card = cards[size_t(index)];
    const OperationPreflightService& preflight = _scope->read(operationPreflightServiceProvider);
    // A result that holds a value is the reason to stop. The dialog is awaited and the coroutine
    // ends there without touching members again, so the screen may go away while the dialog is
    // open.
    if (const PreflightResult blocker = preflight.checkFeatureEntry(_cameraMode, card.title, _connected,
                                                                    card.requiresCamera, card.requiresConnection)) {
        co_await showOperationPreflightDialog(*_navigator, *_scope, *blocker);
        co_return;
    }
    // This reference points into _views, which rebuild clears. It stays valid here because nothing
    // is awaited between this line and its last use.
    const FeatureCardView& view = _views[size_t(index)];
    // Every status but running stops the tap, updateAvailable included, and the notice offers the
    // plugin centre instead. A card whose plugin is not in the list passes on to its page.
    if (view.plugin && view.plugin->status != WorkstationPluginRuntimeStatus::running) {
        _navigator->showSnackBar(card.title + QStringLiteral(" 的托管能力包当前为“") +
                                     workstationPluginStatusLabel(view.plugin->status) +
                                     QStringLiteral("”，可先在能力中心安装或启动。"),
                                 noticeMs, NoticeKind::plain, QStringLiteral("打开能力中心"), [self] {
                                     if (self) {
                                         self->openPluginCenter();
                                     }
                                 });
    }
    openPage(card.screen, card.title);
}

void FunctionPanelScreenState::openPage(const QUrl& page, const QString& title)
{
    if (!_navigator) {
        return;
    }
    // The title serves only this notice; a page that exists is pushed without it.
    if (page.isEmpty()) {
        _navigator->showSnackBar(title + QStringLiteral(" 功能开发中..."), noticeMs);
        return;
    }
    // Pushed pages open their own dialogs and notices through the navigator.
    _navigator->push(page, {{QStringLiteral("navigator"), QVariant::fromValue(_navigator.data())}});
}

void FunctionPanelScreenState::openAppStore()
{
    openPage(QUrl(QStringLiteral("qrc:/Quillmoor/screens/AppStoreScreen.qml")), QStringLiteral("应用商城"));
}

void FunctionPanelScreenState::openPluginCenter()
{
    // Also reached from the notice's action, by which time the navigator may have been destroyed.
    if (_navigator) {
        _navigator->push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/WorkstationPluginCenterScreen.qml")),
                         {{QStringLiteral("navigator"), QVariant::fromValue(_navigator.data())}});
    }
}
