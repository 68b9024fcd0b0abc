// Every page of the station in its own window, opened as the operator opens it (the first page,
// a tab, or pushed from the function centre) and brought to each stage the operator meets, with
// the content they have there and every dialog it opens: every control in reach and every text
// readable at the station's sizes, under the scene graph the run uses; and the window resized as
// the operator resizes it looks at each size as the same page opened there.
#include "main/station_fonts.h"
#include "main/my_app_state.h"
#include "models/discovered_service.h"
#include "navigation/app_navigator.h"
#include "navigation/progress_model.h"
#include "platform/host_service_registry.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "models/app_update_manifest.h"
#include "providers/saved_trajectories_provider.h"
#include "providers/vr_provider.h"
#include "providers/workstation_plugin_provider.h"
#include "screens/app_store_screen.h"
#include "screens/assembly_task_screen.h"
#include "screens/block_programming_screen.h"
#include "screens/discovery_screen.h"
#include "screens/function_panel_screen.h"
#include "screens/print_bed_pickup_screen.h"
#include "screens/point_cloud_grasp_screen.h"
#include "screens/trajectory_teaching_screen.h"
#include "screens/vr_teleoperation_screen.h"
#include "services/vr_link_settings.h"
#include "services/vr_link_server.h"
#include "support/fake_ble_central.h"
#include "support/fake_mdns_browser.h"
#include "support/fake_vr_headset.h"
#include "support/plugin_services.h"
#include "support/test_host.h"
#include "widgets/global_status_bar_state.h"
#include "widgets/gui_update_prompt.h"
#include "services/app_update_service.h"
#include "file_dialogs_plugin.h"
#include "support/fake_capture_runtime.h"
#include "support/fake_workstation_service.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "support/reachability.h"
#include "support/reachability_layout.h"
#include "support/shell_pages.h"
#include "support/test_class.h"
#include "support/tool_pose.h"
#include "widgets/standard_dialogs.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// The station's window on fakes of the platform, connected over a link that only records
// (or not connected, for the connection page), with the page under test.
struct Shell {
    // Members are destroyed in reverse order, so this folder goes last. The window's host goes
    // before the scope, and the scope before the platform and the fakes it points to; keep that
    // order when adding a member.
    QTemporaryDir dir;
    FakeMdnsBrowserFactory mdns;
    FakeBleCentral ble;
    FileDialogsPlugin files;
    HostServiceRegistry platform;
    ProviderScope scope{&platform};
    // The pick pages' services, for the stages with results; they outlive the window's pages.
    std::unique_ptr<FakeWorkstationService> workstation;
    std::unique_ptr<FakeCaptureRuntime> capture;
    // Declared after the scope and the pick services, so the pages it holds are gone before
    // anything they read from.
    QmlTestHost host;
    std::unique_ptr<FakeVrHeadset> headset;
    // These three are borrowed and null at first. openPage fills window and app and returns the
    // page, which the caller must store in page before it runs a stage.
    QQuickWindow* window = nullptr;
    MyAppState* app = nullptr;
    QQuickItem* page = nullptr;

    // All fakes and overrides are in place before openPage shows a window, so no page starts on
    // the real platform or the user's own settings folder.
    Shell()
    {
        platform.mdnsBrowserFactory = &mdns;
        platform.bleCentral = &ble;
        platform.fileDialogs = &files;
        scope.set(settingsDirProvider, dir.path());
        usePluginServicesIn(scope, dir.path());
        // The VR page's server and beacon stay on the test's own loopback address.
        VrLinkSettings vr;
        vr.bindAddress = testHost();
        // One made-up interface carries the test's address, and the beacon's targets are that same
        // address, whichever interface is asked about.
        vr.interfaces = [] { return QList<InterfaceAddresses>{{QStringLiteral("lo"), {testHost()}}}; };
        vr.beaconTargets = [](const QString&) { return QList<QHostAddress>{testHost()}; };
        vr.beaconPort = 18898;
        scope.set(vrLinkSettingsProvider, vr);
    }
    ~Shell()
    {
        // Dialogs first: a popup still open when its window goes would outlive its handle.
        if (app) {
            // app stays null when the window never came up, and then there is no navigator to
            // unwind.
            app->navigator()->popToFirst();
        }
    }

    AppNavigator* navigator() const { return app->navigator(); }
    // Most pages expose their state as pageState, the connection page as screenState. A page not
    // yet stored, a missing property or a state of another type gives null, which the stages turn
    // into a failed row.
    template <typename T>
    T* pageState(const char* property = "pageState") const
    {
        return page ? page->property(property).value<T*>() : nullptr;
    }
    // Waits (bounded) for `count` items of the name, then for the window to come to rest.
    bool showsItems(const QString& name, int count) const
    {
        // The count has to match exactly, so surplus items run into the timeout as well as missing
        // ones. The window is settled in both cases.
        const bool shown = testwait::until([&] { return itemsNamed(window->contentItem(), name).size() == count; }, 5000);
        reachability::settle(window);
        return shown;
    }
    // Opens a dialog of the module's widgets as its flow would, and waits for it to stand.
    bool opensDialog(const char* name, const QVariantMap& properties = {}, QObject* model = nullptr)
    {
        // This expects exactly one dialog afterwards, so it suits a page with none open yet; a
        // second one on top would make the count 2 and the stage fail.
        navigator()->openDialog(dialogUrl(QString::fromLatin1(name)), properties, model);
        return settlesWithDialogs(1);
    }
    bool settlesWithDialogs(int count) const
    {
        // The count tells that the navigator has the dialog, not that it has finished appearing,
        // so a fixed pause for the transition follows before the layout is read.
        const bool open = testwait::until([&] { return app->navigator()->openDialogCount() == count; }, 5000);
        // The popup's enter transition.
        QTest::qWait(400);
        reachability::settle(window);
        return open;
    }
};

// firstPage is shown without a connection; for the other two openPage records one before the
// window appears.
enum class Opened { firstPage, tab, pushed };

using Stage = std::function<bool(Shell&)>;

// One row: a page, how it is opened, the stage it is brought to.
struct PageStage {
    // Page and stage together make the row's name in the test output, so each pair should be
    // unique.
    const char* page;
    Opened opened;
    const char* target;  // the tab's page key or the pushed screen's file
    const char* stage;
    // Runs once the page is open and stored in the shell. Returning false fails the row, so a
    // stage reports what it could not reach instead of letting a half-prepared page be measured.
    Stage bring;
};

// For rows that measure the page just as openPage leaves it.
bool asOpened(Shell&)
{
    return true;
}

// An arm's announcement as the browser resolves it.
ServiceRecord armAnnounced(const QString& name, const QString& ip, const QString& serial,
                           const QMap<QString, QString>& extra)
{
    ServiceRecord record;
    record.name = name;
    record.type = discovery::kServiceType;
    record.host = ip;
    // The serials travel as the text of a JSON array, so S1 is sent as ["S1"].
    record.txt = {{QStringLiteral("ip"), ip}, {QStringLiteral("available_sns"), QStringLiteral("[\"%1\"]").arg(serial)}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        // Insert replaces an existing key, so an entry in extra wins over the two set above.
        record.txt.insert(it.key(), it.value());
    }
    return record;
}

// The connection page's arms: one that can upgrade its firmware, one kept as a favourite.
bool twoArms(Shell& s)
{
    auto* state = s.pageState<DiscoveryScreenState>("screenState");
    FakeMdnsBrowser* browser = s.mdns.last();
    if (!state || !browser) {
        return false;
    }
    // ota_capable lets firmwareConfirm ask its question for this arm. The display name's key
    // carries the serial, so it has to change together with the S1 passed above.
    browser->resolved(armAnnounced(QStringLiteral("left"), QStringLiteral("127.0.0.3"), QStringLiteral("S1"),
                                   {{QStringLiteral("ota_capable"), QStringLiteral("1")},
                                    {QStringLiteral("sw_version"), QStringLiteral("1.4.2")},
                                    {QStringLiteral("display_name_S1"), QStringLiteral("左臂")}}));
    // This arm leaves out ota_capable on purpose: firmwareBlocker needs one that cannot be
    // upgraded.
    browser->resolved(armAnnounced(QStringLiteral("right"), QStringLiteral("127.0.0.4"), QStringLiteral("S2"),
                                   {{QStringLiteral("sw_version"), QStringLiteral("1.3.0")}}));
    state->toggleFavorite(QStringLiteral("S2"));
    return s.showsItems(QStringLiteral("card_service:left_127.0.0.3"), 1)
           && s.showsItems(QStringLiteral("card_service:right_127.0.0.4"), 1);
}

// Fetches the state for stages that call a helper first and then need the state themselves; false
// means that the page has none.
bool connectionState(Shell& s, DiscoveryScreenState*& state)
{
    state = s.pageState<DiscoveryScreenState>("screenState");
    return state != nullptr;
}

bool provisioningDevices(Shell& s)
{
    DiscoveryScreenState* state = nullptr;
    if (!connectionState(s, state)) {
        return false;
    }
    state->activateView(QStringLiteral("provisioning"));
    s.ble.announce(QStringLiteral("AA:BB:CC:DD:EE:01"), QStringLiteral("ARM_DRIVER_WIFI_SETUP_01"));
    s.ble.announce(QStringLiteral("AA:BB:CC:DD:EE:02"), QStringLiteral("ARM_DRIVER_WIFI_SETUP_02"));
    // This waits for the model to list both devices; settling afterwards gives the view time to
    // draw them.
    const bool listed = testwait::until([&] { return state->provisioning()->bleDevices().size() == 2; }, 5000);
    reachability::settle(s.window);
    return listed;
}

bool deviceConfig(Shell& s)
{
    DiscoveryScreenState* state = nullptr;
    // The arms come first because the dialog is asked for by service id and serial, and both must
    // belong to an arm already announced.
    if (!twoArms(s) || !connectionState(s, state)) {
        return false;
    }
    state->showDeviceConfig(QStringLiteral("service:left_127.0.0.3"), QStringLiteral("S1"));
    return s.settlesWithDialogs(1);
}

bool naming(Shell& s)
{
    if (!twoArms(s)) {
        return false;
    }
    // Opened directly with ready-made properties, so no rename has to be started; the arms are
    // there to give the page behind the dialog its usual content.
    return s.opensDialog("RobotAliasDialog", {{QStringLiteral("initialName"), QStringLiteral("左臂")},
                                              {QStringLiteral("currentDisplayName"), QStringLiteral("左臂")},
                                              {QStringLiteral("serial"), QStringLiteral("S1")}});
}

bool firmwareConfirm(Shell& s)
{
    DiscoveryScreenState* state = nullptr;
    if (!twoArms(s) || !connectionState(s, state)) {
        return false;
    }
    // The same call ends in two different dialogs: for the left arm in the question measured here,
    // for the right one in the blocker that firmwareBlocker measures.
    state->startFirmwareUpgrade(QStringLiteral("service:left_127.0.0.3"));
    return s.settlesWithDialogs(1);
}

bool firmwareProgress(Shell& s)
{
    DiscoveryScreenState* state = nullptr;
    if (!connectionState(s, state)) {
        return false;
    }
    // A model made by hand shows the progress dialog in a fixed state, with no upgrade running
    // that could change its text between two measurements.
    state->openProgress(new ProgressModel(QStringLiteral("固件升级中"), QStringLiteral("正在校验设备状态...")));
    return s.settlesWithDialogs(1);
}

bool connecting(Shell& s)
{
    // The detail holds a line break, so the dialog is measured with more than one line of text.
    return s.opensDialog("ProgressDialog", {{QStringLiteral("headline"), QStringLiteral("正在连接 左臂")},
                                            {QStringLiteral("detail"), QStringLiteral("正在启动机械臂驱动进程\n通常需要 5-15 秒，请耐心等待")}});
}

bool failure(Shell& s)
{
    // A list of buttons replaces the usual pair: this dialog has a single one to acknowledge the
    // failure, where exitQuestion sets just the confirm text.
    const QVariantList buttons{QVariantMap{{QStringLiteral("label"), QStringLiteral("知道了")},
                                           {QStringLiteral("result"), true},
                                           {QStringLiteral("color"), QStringLiteral("cyan")}}};
    return s.opensDialog("ConfirmDialog", {{QStringLiteral("title"), QStringLiteral("连接失败")},
                                           {QStringLiteral("message"), QStringLiteral("无法连接到 127.0.0.3：控制服务没有应答，请检查机械臂电源与网络后重试。")},
                                           {QStringLiteral("look"), QStringLiteral("shell")},
                                           {QStringLiteral("buttons"), buttons}});
}

bool addressChoice(Shell& s)
{
    return s.opensDialog("AddressChoiceDialog",
                         {{QStringLiteral("title"), QStringLiteral("选择连接地址")},
                          {QStringLiteral("message"), QStringLiteral("该设备有多个地址，请选择要使用的地址")},
                          {QStringLiteral("addresses"), QStringList{QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.5")}}});
}

bool wifiInput(Shell& s)
{
    DiscoveryScreenState* state = nullptr;
    // Going through provisioningDevices first leaves the provisioning view with its two devices
    // behind the dialog, and the dialog gets that same provisioning object.
    if (!provisioningDevices(s) || !connectionState(s, state)) {
        return false;
    }
    return s.opensDialog("WifiInputDialog", {{QStringLiteral("provisioning"), QVariant::fromValue(state->provisioning())}});
}

// The shell's exit question, as closing the window asks it.
bool exitQuestion(Shell& s)
{
    return s.opensDialog("ConfirmDialog", {{QStringLiteral("title"), QStringLiteral("确认退出")},
                                           {QStringLiteral("message"), QStringLiteral("是否确定关闭应用？这将断开机器人连接。")},
                                           {QStringLiteral("confirmText"), QStringLiteral("确定")},
                                           {QStringLiteral("look"), QStringLiteral("shell")}});
}

// The status bar's questions and notes.
bool statusBarDialog(Shell& s, void (GlobalStatusBarState::*open)())
{
    // The bar belongs to the shell around the page, so its state is looked up through the host and
    // not through pageState. The rows that use this open a connected tab.
    auto* bar = s.host.find<GlobalStatusBarState>();
    if (!bar) {
        return false;
    }
    (bar->*open)();
    return s.settlesWithDialogs(1);
}

bool disconnectQuestion(Shell& s)
{
    return statusBarDialog(s, &GlobalStatusBarState::requestDisconnect);
}

bool robotInfo(Shell& s)
{
    return statusBarDialog(s, &GlobalStatusBarState::showConnectedRobotInfoDialog);
}

bool latencyInfo(Shell& s)
{
    return statusBarDialog(s, &GlobalStatusBarState::showLatencyInfoDialog);
}

// The block page with one block of each kind, the second selected (its pose editors shown).
bool blockRows(Shell& s)
{
    auto* state = s.pageState<BlockProgrammingScreenState>();
    if (!state) {
        return false;
    }
    // Block types are numbered from 0 to kBlockTypeCount - 1, so a type added to the count is
    // covered here without a change.
    for (int type = 0; type < kBlockTypeCount; ++type) {
        state->addBlock(type);
    }
    state->selectBlock(1);
    // Every block row has one delete button, so counting the buttons tells that all rows exist and
    // not just the first few.
    return s.showsItems(QStringLiteral("blockDelete"), kBlockTypeCount);
}

bool blockDialog(Shell& s, void (BlockProgrammingScreenState::*open)())
{
    auto* state = s.pageState<BlockProgrammingScreenState>();
    // The blocks are added before the dialog is asked for, so it stands over a filled page;
    // leaveBlocks in particular counts on exitScreen asking a question then.
    if (!blockRows(s) || !state) {
        return false;
    }
    (state->*open)();
    return s.settlesWithDialogs(1);
}

bool programInfo(Shell& s)
{
    return blockDialog(s, &BlockProgrammingScreenState::editProgramInfo);
}

bool upload(Shell& s)
{
    return blockDialog(s, &BlockProgrammingScreenState::uploadApp);
}

bool leaveBlocks(Shell& s)
{
    return blockDialog(s, &BlockProgrammingScreenState::exitScreen);
}

// The file dialog of the platform, over the page that asked for it.
bool fileDialog(Shell& s, void (BlockProgrammingScreenState::*open)())
{
    auto* state = s.pageState<BlockProgrammingScreenState>();
    if (!blockRows(s) || !state) {
        return false;
    }
    (state->*open)();
    // The navigator's dialog count is not used here. The dialog is recognised by its class among
    // the window's children, which finds Qt's own Quick dialog and would miss a native one.
    const bool shown = testwait::until(
        [&] {
            const QList<QObject*> all = s.window->findChildren<QObject*>();
            return std::any_of(all.cbegin(), all.cend(), [](const QObject* object) {
                // opened turns true once the popup's enter transition is over, so no extra pause
                // is needed as in settlesWithDialogs.
                return object->inherits("QQuickFileDialogImpl") && object->property("opened").toBool();
            });
        },
        5000);
    reachability::settle(s.window);
    return shown;
}

bool openProgramFile(Shell& s)
{
    return fileDialog(s, &BlockProgrammingScreenState::loadProgram);
}

bool saveProgramFile(Shell& s)
{
    return fileDialog(s, &BlockProgrammingScreenState::saveProgram);
}

bool storeDetails(Shell& s)
{
    auto* state = s.pageState<AppStoreScreenState>();
    if (!state) {
        return false;
    }
    state->openLocalTask(2);
    return s.settlesWithDialogs(1);
}

// The capability centre with a card in each state a plug-in can be in.
bool cardsInEachState(Shell& s)
{
    auto& manager = s.scope.get(workstationPluginManagerProvider);
    // The manager's first load must be over before its state is replaced below, or its result
    // could arrive later and overwrite the cards built here.
    if (!testwait::until([&] { return !manager.value().isLoading; }, 5000)) {
        return false;
    }
    using Status = WorkstationPluginRuntimeStatus;
    WorkstationPluginManagerState state = manager.value();
    // The loaded state is kept as a base, but its own plug-ins go, so the page shows the cards
    // from this list and no others.
    state.plugins.clear();
    const QList<Status> statuses{Status::notInstalled, Status::installed, Status::installing, Status::running,
                                 Status::starting,     Status::stopping,  Status::uninstalling, Status::updateAvailable,
                                 Status::incompatible, Status::error};
    for (Status status : statuses) {
        // The number in the id is the status's enum value, which keeps the ids distinct and lets a
        // card be traced back to its status.
        const std::string id = "plugin-" + std::to_string(int(status));
        const Json entry{{"command", "run"}, {"healthUrl", "http://127.0.0.1:1/h"}};
        // The platform entry is keyed by the name of the machine running the test, so the manifest
        // has an entry for it wherever the test runs.
        const Json json{{"pluginId", id},
                        {"name", "视觉抓取后端 " + std::to_string(int(status))},
                        {"version", "1.2.0"},
                        {"category", "optional_backend"},
                        {"description", "为视觉抓取与装配页面提供本地推理与规划服务，安装后在本机运行。"},
                        {"minGuiVersion", "1.0.0"},
                        {"platforms", {{hostPlatformName().toStdString(), {{"localDirectory", "/x"}, {"entry", entry}}}}}};
        WorkstationPluginView view;
        view.manifest = WorkstationPluginManifest::fromJson(json);
        view.status = status;
        // The flags are set by hand to vary the buttons from card to card. A stopping plug-in
        // counts as running and can be stopped but not started; a starting one has none of the
        // three; one with an update can be started, uninstalled and updated.
        view.isRunning = status == Status::running || status == Status::stopping;
        view.canInstall = status == Status::notInstalled;
        view.canStart = status == Status::installed || status == Status::running || status == Status::updateAvailable;
        view.canStop = view.isRunning;
        view.canUninstall = status == Status::installed || status == Status::updateAvailable || status == Status::error;
        view.canUpdate = status == Status::updateAvailable;
        // The failed card gets a message on top of its description, so it carries more text than
        // the others.
        if (status == Status::error) {
            view.message = QStringLiteral("启动失败：健康检查在 30 秒内没有应答");
        }
        // The installed version 1.1.0 is older than the manifest's 1.2.0, so a card can show both.
        // The two states left out here have no installation to record.
        if (status != Status::notInstalled && status != Status::incompatible) {
            InstalledWorkstationPluginRecord record;
            record.pluginId = QString::fromStdString(id);
            record.version = QStringLiteral("1.1.0");
            record.installDir = QStringLiteral("/x/1.1.0");
            view.installedRecord = record;
        }
        state.plugins << view;
    }
    // Set once with the full list, so waiting for one card below is enough to know that the page
    // has taken it over.
    manager.set(state);
    return s.showsItems(QStringLiteral("pluginCard_plugin-0"), 1);
}

// VR with a headset connected and the switch on.
bool headsetOn(Shell& s)
{
    auto* state = s.pageState<VRTeleoperationScreenState>();
    // The server has to listen before the headset connects, or the connection would be refused.
    if (!state || !testwait::until([&] { return state->server()->listening(); }, 5000)) {
        return false;
    }
    JointStates joints;
    // Joints are numbered from 1, and each gets its own angle: joint 3 stands at 0.3. Joints and
    // tool pose are in place before the switch is turned on.
    for (int j = 1; j <= 6; ++j) {
        joints.insert(j, MotorState{0.1 * j, 0, 0, 0});
    }
    s.scope.get(jointStatesProvider).updateAll(joints);
    s.scope.set(endEffectorPoseProvider, std::optional<Pose>(Pose{0.3, 0.0, 0.2, 0, 1, 0, 0}));
    s.headset = std::make_unique<FakeVrHeadset>();
    s.headset->open(QUrl(QStringLiteral("ws://%1:8899/").arg(testHost().toString())));
    // Both ends are waited for: the headset's socket may be open before the page's state has
    // noticed the connection, and the switch is turned on after that.
    if (!s.headset->waitConnected() || !testwait::until([&] { return state->connected(); }, 5000)) {
        return false;
    }
    state->setGlobalEnabled(true);
    // The switch is read back from the state, so a request that was not accepted fails the stage
    // instead of passing as on.
    const bool on = testwait::until([&] { return state->globalEnabled(); }, 5000);
    reachability::settle(s.window);
    return on;
}

// Teaching with saved trajectories listed and one chosen.
bool trajectoryChosen(Shell& s)
{
    auto* state = s.pageState<TrajectoryTeachingScreenState>();
    if (!state) {
        return false;
    }
    // The two entries differ in length, one point against two, with six joint values in each
    // point.
    s.scope.get(savedTrajectoriesProvider).addTrajectory(QStringLiteral("演示轨迹 1"), {{0, 0.6, 2.1, 0, 0, 0}});
    s.scope.get(savedTrajectoriesProvider).addTrajectory(QStringLiteral("演示轨迹 2"),
                                                         {{0, 0.6, 2.1, 0, 0, 0}, {0, 0, 0, 0, 0, 0}});
    // The entries must be listed before one is chosen, since index 1 means the second of them.
    if (!s.showsItems(QStringLiteral("trajectoryEntry"), 2)) {
        return false;
    }
    state->selectTrajectory(1);
    const bool chosen = testwait::until([&] { return state->selectedIndexValue() == 1; }, 5000);
    reachability::settle(s.window);
    return chosen;
}

bool saveTrajectory(Shell& s)
{
    return s.opensDialog("SaveTrajectoryDialog", {{QStringLiteral("countText"), QStringLiteral("共记录 128 个轨迹点")},
                                                  {QStringLiteral("proposedName"), QStringLiteral("轨迹_20260101_120000")}});
}

// The floating camera window over the function centre, once the arm's camera is there.
bool floatingCamera(Shell& s)
{
    // The mode is what matters here: cameraBlocker selects the same arm as disconnected to get the
    // opposite case.
    SelectedRobot robot{{QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
                        {QStringLiteral("serial"), QStringLiteral("TEST01")},
                        {QStringLiteral("camera_connection_mode"), QStringLiteral("connected")}};
    // The arm is selected while the function centre is already open, so the window has to appear
    // through the change itself and not at loading.
    s.scope.set(selectedRobotProvider, std::optional<SelectedRobot>(robot));
    return s.showsItems(QStringLiteral("floatingCameraWindow"), 1);
}

// The workstation service and the arm's capture runtime on this test's address, with the arm
// selected there and its tool at a pose.
bool pickServices(Shell& s)
{
    // The service is kept in the shell because the page goes on using its address after the stage
    // has returned.
    s.workstation = std::make_unique<FakeWorkstationService>();
    if (!s.workstation->start(testHost())) {
        return false;
    }
    s.capture = std::make_unique<FakeCaptureRuntime>(s.scope);
    SelectedRobot robot{{QStringLiteral("ip"), testHost().toString()}, {QStringLiteral("serial"), QStringLiteral("S1")}};
    s.scope.set(selectedRobotProvider, std::optional<SelectedRobot>(robot));
    // A tool pose is set together with the arm, so the scans started by the result stages have one
    // to work from.
    s.scope.set(endEffectorPoseProvider, std::optional<Pose>(topDownPose(0.25, 0.0, 0.2)));
    return true;
}

// The page's actions as its buttons call them, each run to its end.
bool runActions(Shell& s, QObject* state, std::initializer_list<const char*> actions)
{
    for (const char* action : actions) {
        // A name that cannot be invoked fails at once, so a renamed action does not go unnoticed.
        // Otherwise each action may take up to 20 seconds, and the next starts when busy is false
        // again. That says the action has ended, not that it succeeded; the callers check the
        // results themselves.
        if (!QMetaObject::invokeMethod(state, action)
            || !testwait::until([state] { return !state->property("busy").toBool(); }, 20000)) {
            return false;
        }
    }
    reachability::settle(s.window);
    return true;
}

bool assemblyResults(Shell& s)
{
    auto* state = s.pageState<AssemblyTaskScreenState>();
    if (!state || !pickServices(s)) {
        return false;
    }
    // The address is set before the first action, so every request goes to the fake service.
    state->setServiceUrl(s.workstation->baseUrl());
    // The order matters, as each step builds on the one before it: scan, reconstruction,
    // segmentation, pose, plan. canExecute is read after the last one and tells that the chain
    // produced a plan.
    return runActions(s, state, {"refreshHealth", "refreshCatalogs", "startScan", "runReconstruction",
                                    "runSegmentation", "estimatePose", "planProcess"})
           && state->canExecute();
}

bool graspResults(Shell& s)
{
    auto* state = s.pageState<PointCloudGraspScreenState>();
    if (!state || !pickServices(s)) {
        return false;
    }
    state->setServiceUrl(s.workstation->baseUrl());
    // This chain stops at the fitted pose and plans nothing, so the stage is judged by the result
    // blocks on the page.
    return runActions(s, state, {"refreshHealth", "startScan", "runReconstruction", "runSegmentation", "runPoseFit"})
           && !state->resultBlocks().isEmpty();
}

// The blocker a step's check shows, over the page whose step it stops.
bool firmwareBlocker(Shell& s)
{
    DiscoveryScreenState* state = nullptr;
    if (!twoArms(s) || !connectionState(s, state)) {
        return false;
    }
    state->startFirmwareUpgrade(QStringLiteral("service:right_127.0.0.4"));  // announces no OTA
    return s.settlesWithDialogs(1);
}

bool cameraBlocker(Shell& s)
{
    auto* state = s.host.find<FunctionPanelScreenState>();
    if (!state) {
        return false;
    }
    SelectedRobot robot{{QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
                        {QStringLiteral("serial"), QStringLiteral("TEST01")},
                        {QStringLiteral("camera_connection_mode"), QStringLiteral("disconnected")}};
    s.scope.set(selectedRobotProvider, std::optional<SelectedRobot>(robot));
    const auto& cards = FunctionPanelScreenState::featureCards();
    // The card is searched by what it requires, not by a fixed position, so reordering the cards
    // does not break the stage; if none needs a camera, the stage fails.
    const auto card = std::find_if(cards.cbegin(), cards.cend(), [](const FeatureCard& c) { return c.requiresCamera; });
    if (card == cards.cend()) {
        return false;
    }
    // The window comes to rest on the newly selected arm first, so the tap meets the page with its
    // camera already shown as disconnected.
    reachability::settle(s.window);
    state->tapCard(int(card - cards.cbegin()));
    return s.settlesWithDialogs(1);
}

bool replayBlocker(Shell& s)
{
    auto* state = s.pageState<TrajectoryTeachingScreenState>();
    if (!state) {
        return false;
    }
    state->pressReplay();  // nothing chosen
    return s.settlesWithDialogs(1);
}

bool runBlocker(Shell& s)
{
    // blockRows is left out, unlike in the other dialogs of this page, because the empty program
    // is what brings up the blocker.
    auto* state = s.pageState<BlockProgrammingScreenState>();
    if (!state) {
        return false;
    }
    state->runProgram();  // no blocks
    return s.settlesWithDialogs(1);
}

// The update prompt of a release with many long notes.
bool updatePrompt(Shell& s)
{
    AppUpdateCheckResult update;
    update.currentVersion = QStringLiteral("1.0.0");
    AppUpdateManifest manifest;
    manifest.version = QStringLiteral("1.6.0");
    // A fixed date keeps the prompt's text the same in every window, so layouts taken at different
    // sizes can be compared.
    manifest.publishedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    // Two dozen notes of two sentences each make the prompt far longer than an ordinary question,
    // so its buttons have to stay in reach beside a long text.
    for (int note = 1; note <= 24; ++note) {
        manifest.releaseNotes << QStringLiteral("第 %1 项：视觉抓取与装配页面的扫描、重建和位姿拟合流程更稳定，"
                                                "失败时给出原因与下一步建议，并修正窗口缩放后的布局。")
                                     .arg(note);
    }
    update.manifest = manifest;
    // The properties come from the prompt's own builder, so the dialog measured has the texts and
    // buttons the station would give it.
    return s.opensDialog("ConfirmDialog", GuiUpdatePrompt::dialogProperties(update));
}

// A connected tab whose link drops: the placeholder stands in for its page.
bool linkDropped(Shell& s)
{
    s.scope.set(connectionStatusProvider, QStringLiteral("未连接"));
    const bool shown = testwait::until(
        [&] {
            // The loader's item is read anew on every try, since the page loaded before is
            // replaced while this waits.
            auto* item = s.host.item(QStringLiteral("pageLoader"))->property("item").value<QQuickItem*>();
            // Both sides are checked because the page key and the loaded item need not change
            // together. The class name is compared by its start, as a QML type's name can carry a
            // generated suffix, such as PlaceholderScreen_QMLTYPE_12.
            return s.app->currentPage() == QLatin1String("placeholder") && item
                   && QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("PlaceholderScreen"));
        },
        5000);
    reachability::settle(s.window);
    return shown;
}

// The floating window's size menu, open.
bool floatingSizeMenu(Shell& s)
{
    if (!floatingCamera(s)) {
        return false;
    }
    QQuickItem* button = s.host.item(QStringLiteral("floatingSizeButton"));
    // Invoking the signal runs the button's click handler without a pointer event, so the button's
    // place in the window does not matter.
    if (!button || !QMetaObject::invokeMethod(button, "clicked")) {
        return false;
    }
    const auto menuOpen = [&] {
        // The menu is looked for below the button that opens it, so another menu open elsewhere in
        // the window is not mistaken for it.
        const QList<QObject*> all = button->findChildren<QObject*>();
        return std::any_of(all.cbegin(), all.cend(), [](const QObject* object) {
            return object->inherits("QQuickMenu") && object->property("opened").toBool();
        });
    };
    const bool open = testwait::until(menuOpen, 5000);
    reachability::settle(s.window);
    return open;
}

bool printBedResults(Shell& s)
{
    auto* state = s.pageState<PrintBedPickupScreenState>();
    if (!state || !pickServices(s)) {
        return false;
    }
    state->setServiceUrl(s.workstation->baseUrl());
    // The bed is checked and marked ready before planning is asked for; the single planning action
    // then takes the place of the separate steps on the other two pick pages.
    return runActions(s, state, {"refreshHealth", "refreshCatalogs", "checkReady", "markReady", "runOneClickPlanning"})
           && state->canExecute();
}

const QList<PageStage>& pageStages()
{
    // Built once and kept, so the index that reachable_data stores still means the same row in
    // reachable. The first column is just a label: the placeholder row opens the interactive tab
    // and reaches the placeholder through its stage.
    static const QList<PageStage> rows{
        {"connection", Opened::firstPage, "connection", "empty", asOpened},
        {"connection", Opened::firstPage, "connection", "two arms", twoArms},
        {"connection", Opened::firstPage, "connection", "provisioning with devices", provisioningDevices},
        {"connection", Opened::firstPage, "connection", "device config", deviceConfig},
        {"connection", Opened::firstPage, "connection", "naming", naming},
        {"connection", Opened::firstPage, "connection", "firmware question", firmwareConfirm},
        {"connection", Opened::firstPage, "connection", "firmware progress", firmwareProgress},
        {"connection", Opened::firstPage, "connection", "connecting", connecting},
        {"connection", Opened::firstPage, "connection", "failure", failure},
        {"connection", Opened::firstPage, "connection", "address choice", addressChoice},
        {"connection", Opened::firstPage, "connection", "network input", wifiInput},
        {"connection", Opened::firstPage, "connection", "firmware blocker", firmwareBlocker},
        {"connection", Opened::firstPage, "connection", "update prompt", updatePrompt},
        {"pose", Opened::tab, "pose", "as opened", asOpened},
        {"interactive", Opened::tab, "interactive", "as opened", asOpened},
        {"interactive", Opened::tab, "interactive", "disconnect question", disconnectQuestion},
        {"interactive", Opened::tab, "interactive", "arm info", robotInfo},
        {"interactive", Opened::tab, "interactive", "latency info", latencyInfo},
        {"interactive", Opened::tab, "interactive", "exit question", exitQuestion},
        {"functions", Opened::tab, "functions", "as opened", asOpened},
        {"functions", Opened::tab, "functions", "floating camera window", floatingCamera},
        {"functions", Opened::tab, "functions", "floating window's size menu", floatingSizeMenu},
        {"functions", Opened::tab, "functions", "camera blocker", cameraBlocker},
        {"placeholder", Opened::tab, "interactive", "link dropped", linkDropped},
        {"vr", Opened::pushed, "VRTeleoperationScreen.qml", "as opened", asOpened},
        {"vr", Opened::pushed, "VRTeleoperationScreen.qml", "headset on", headsetOn},
        {"assembly", Opened::pushed, "AssemblyTaskScreen.qml", "as opened", asOpened},
        {"assembly", Opened::pushed, "AssemblyTaskScreen.qml", "results", assemblyResults},
        {"teaching", Opened::pushed, "TrajectoryTeachingScreen.qml", "as opened", asOpened},
        {"teaching", Opened::pushed, "TrajectoryTeachingScreen.qml", "trajectory chosen", trajectoryChosen},
        {"teaching", Opened::pushed, "TrajectoryTeachingScreen.qml", "save", saveTrajectory},
        {"teaching", Opened::pushed, "TrajectoryTeachingScreen.qml", "replay blocker", replayBlocker},
        {"grasp", Opened::pushed, "PointCloudGraspScreen.qml", "as opened", asOpened},
        {"grasp", Opened::pushed, "PointCloudGraspScreen.qml", "results", graspResults},
        {"print bed", Opened::pushed, "PrintBedPickupScreen.qml", "as opened", asOpened},
        {"print bed", Opened::pushed, "PrintBedPickupScreen.qml", "results", printBedResults},
        {"blocks", Opened::pushed, "BlockProgrammingScreen.qml", "as opened", asOpened},
        {"blocks", Opened::pushed, "BlockProgrammingScreen.qml", "rows", blockRows},
        {"blocks", Opened::pushed, "BlockProgrammingScreen.qml", "program info", programInfo},
        {"blocks", Opened::pushed, "BlockProgrammingScreen.qml", "upload", upload},
        {"blocks", Opened::pushed, "BlockProgrammingScreen.qml", "leave question", leaveBlocks},
        {"blocks", Opened::pushed, "BlockProgrammingScreen.qml", "open file", openProgramFile},
        {"blocks", Opened::pushed, "BlockProgrammingScreen.qml", "save file", saveProgramFile},
        {"blocks", Opened::pushed, "BlockProgrammingScreen.qml", "run blocker", runBlocker},
        {"store", Opened::pushed, "AppStoreScreen.qml", "as opened", asOpened},
        {"store", Opened::pushed, "AppStoreScreen.qml", "details", storeDetails},
        {"capabilities", Opened::pushed, "WorkstationPluginCenterScreen.qml", "as opened", asOpened},
        {"capabilities", Opened::pushed, "WorkstationPluginCenterScreen.qml", "cards in each state", cardsInEachState},
    };
    return rows;
}

// Opens the row's page in a station window shown at `size`; the page item, else null.
QQuickItem* openPage(Shell& s, const PageStage& row, QSize size)
{
    // The connection is recorded before the window is shown, so the station starts up connected;
    // the connection page needs the opposite and is left alone.
    if (row.opened != Opened::firstPage) {
        shellpages::connectRecorded(s.scope);
    }
    s.window = shellpages::showMain(s.host, size);
    s.app = s.window ? s.host.find<MyAppState>() : nullptr;
    if (!s.app) {
        return nullptr;
    }
    const QString target = QString::fromLatin1(row.target);
    // A pushed screen does not sit in the page loader, so its item comes straight from the helper
    // and the waits below do not apply to it.
    if (row.opened == Opened::pushed) {
        return shellpages::pushScreen(s.host, target);
    }
    if (row.opened == Opened::tab) {
        const auto& tabs = s.app->navItems();
        // The tab is found by its page key, so a changed order of tabs still opens the right page;
        // a key that no tab has gives null.
        const auto tab = std::find_if(tabs.cbegin(), tabs.cend(), [&](const NavItem& item) { return item.page == target; });
        if (tab == tabs.cend()) {
            return nullptr;
        }
        s.app->tapTab(int(tab - tabs.cbegin()));
    }
    // The page key has to change first; reading the loader earlier could return the item of the
    // page shown before.
    if (!testwait::until([&] { return s.app->currentPage() == target; }, 5000)) {
        return nullptr;
    }
    QQuickItem* loader = s.host.item(QStringLiteral("pageLoader"));
    QQuickItem* page = nullptr;
    // The lambda also stores the item it finds. Without a loader it stays null, and the wait ends
    // at its bound with a null result.
    const bool loaded = testwait::until(
        [&] { return (page = loader ? loader->property("item").value<QQuickItem*>() : nullptr) != nullptr; }, 5000);
    reachability::settle(s.window);
    return loaded ? page : nullptr;
}

}  // namespace

class TestPagesReachable : public QObject {
    Q_OBJECT
private slots:
    // The look the station gives itself at start: Material, its Chinese font, the icon font.
    void initTestCase()
    {
        // Qt takes a style before the first Quick Controls type is loaded, so this has to stand
        // ahead of every window the rows open.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
        QVERIFY(loadIconFont());
    }

    void reachable_data()
    {
        QTest::addColumn<int>("row");
        for (qsizetype i = 0; i < pageStages().size(); ++i) {
            const PageStage& row = pageStages().at(i);
            // The name joins page and stage, as in "connection: two arms", so a single row can be
            // run by it. The row itself is passed as an index into the list.
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(row.page), QLatin1String(row.stage))))
                << int(i);
        }
    }

    void reachable()
    {
        QFETCH(int, row);
        const PageStage& stage = pageStages().at(row);
        // The first size in the list is the station's own. It is left out of the loop below and
        // serves as the starting point of the resizing.
        const QSize own = reachability::stationSizes().constFirst();
        // How the page looks opened at each other size and brought to the stage there.
        QHash<QString, reachability::Layout> opened;
        for (const QSize size : reachability::stationSizes()) {
            if (size == own) {
                continue;
            }
            Shell s;
            // The page must be stored before the stage runs, because pageState reads it and gives
            // null without it. Each size has a shell of its own, gone at the end of the turn, so
            // nothing a stage changed carries over to the next size.
            s.page = openPage(s, stage, size);
            QVERIFY2(s.page, qPrintable(QStringLiteral("the page did not open at ") + reachability::sizeKey(size)));
            QVERIFY2(stage.bring(s), qPrintable(QStringLiteral("the page did not reach the stage at ")
                                                + reachability::sizeKey(size)));
            // The layout is taken while the window still stands and kept under the size's key, by
            // which the walk looks up what to compare with.
            opened.insert(reachability::sizeKey(size), reachability::layoutOf(s.window));
        }
        // Opened at the station's own size, then resized as the operator does.
        Shell s;
        // The stage is reached once, at the station's own size; from there on the same window is
        // resized, so state and open dialogs have to survive every change of size.
        s.page = openPage(s, stage, own);
        QVERIFY2(s.page, "the page did not open");
        QVERIFY2(stage.bring(s), "the page did not reach the stage");
        // The walk gets the layouts of the freshly opened windows as its reference. The station's
        // own size has no entry there, as no separate window was opened for it.
        const QStringList problems = reachability::problemsOnTheWalk(s.window, opened);
        QVERIFY2(problems.isEmpty(), reachability::report(problems).constData());
    }
};

QUILLMOOR_TEST_MAIN(TestPagesReachable)
#include "test_pages_reachable.moc"
