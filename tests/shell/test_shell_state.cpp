/*
 * Tests the shell's state object without a view. The Shell helper pairs a provider scope with a
 * MyAppState, and tests write cells or call state methods, let the event loop run and then read
 * the result. Changes arrive in two steps: a build takes in the new inputs, and corrections of the
 * selected tab follow in a later turn. Some tests stop between the two on purpose, so where events
 * are processed matters as much as what is set. Tab tables and the page choice are checked
 * directly through static functions.
 */
#include "main/my_app_state.h"
#include "providers/app_shell_provider.h"
#include "providers/robot_provider.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoroTimer>

#include <memory>

namespace {
const QString connectedText = QStringLiteral("已连接");

QStringList labels(const std::vector<NavItem>& items)
{
    QStringList out;
    for (const NavItem& item : items) {
        out << item.label;
    }
    return out;
}
}  // namespace

// A fresh cell scope with a shell state on it; inputs are set like the view would.
struct Shell {
    // Declared before the state, so it is built first and destroyed last. The state is not handed
    // the scope as an argument, so the scope has to be in place when the state is made.
    ProviderScope scope;
    // Held by pointer so that a test can destroy the state while the scope and its cells live on.
    std::unique_ptr<MyAppState> state = std::make_unique<MyAppState>();

    // No events run here, so the first build is still to come when the constructor returns. A test
    // can set cells or select a page ahead of it.
    explicit Shell(double width = 1200) { state->setWindowWidth(width); }

    // Lets the build and the corrections after it run.
    void settle()
    {
        // A build can schedule a correction, and the correction can call for another build, so one
        // pass is not enough. The passes do not sleep, so a running timer is not waited for.
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // The robot record goes in before the status text, so the camera mode is known when the link
    // comes up. The default mode makes the camera available.
    void connect(const QString& cameraMode = QStringLiteral("auto_detect"))
    {
        setCameraMode(cameraMode);
        scope.set(connectionStatusProvider, connectedText);
    }
    void setCameraMode(const QString& cameraMode)
    {
        // Replaces the whole record and leaves the status text alone, so the camera can come or go
        // while the link stays up.
        scope.set(selectedRobotProvider,
                  std::optional<SelectedRobot>(SelectedRobot{{QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
                                                             {QStringLiteral("serial"), QStringLiteral("S1")},
                                                             {QStringLiteral("camera_connection_mode"), cameraMode}}));
    }
    // The robot record stays. Only the status text ends the link.
    void disconnect() { scope.set(connectionStatusProvider, QStringLiteral("未连接")); }
    QStringList tabLabels() const { return labels(state->navItems()); }
    // The cell holds an optional: a value is a command waiting to be carried out, and nullopt
    // means there is none.
    void post(AppShellCommand command) { scope.set(appShellCommandProvider, std::optional(command)); }
};

class TestShellState : public QObject {
    Q_OBJECT
private slots:
    void tabTables_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<QStringList>("expected");
        // The compact tables lack 关节 and 姿态. The camera's tab goes in just before the last one, so
        // it moves 应用 up by one index.
        QTest::newRow("wide") << false << false << QStringList{"连接", "关节", "姿态", "交互", "应用"};
        QTest::newRow("wide camera") << false << true << QStringList{"连接", "关节", "姿态", "交互", "末端画面", "应用"};
        QTest::newRow("compact") << true << false << QStringList{"连接", "交互", "应用"};
        QTest::newRow("compact camera") << true << true << QStringList{"连接", "交互", "末端画面", "应用"};
    }
    void tabTables()
    {
        QFETCH(bool, compact);
        QFETCH(bool, camera);
        QFETCH(QStringList, expected);
        const std::vector<NavItem> items = MyAppState::buildNavItems(compact, camera);
        QCOMPARE(labels(items), expected);
        // Every tab has its own icon; the wide and compact lists agree on them.
        for (const NavItem& item : items) {
            QVERIFY(item.icon > 0xFFFF);
            // The wide list with the camera holds all the labels, so it serves as the reference.
            // Tabs are matched by label because their indexes differ: 应用 is 3 in the compact list
            // and 5 in this one.
            for (const NavItem& wide : MyAppState::buildNavItems(false, true)) {
                if (wide.label == item.label) {
                    QCOMPARE(item.icon, wide.icon);
                }
            }
        }
    }

    void layoutByWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QSizeF>("design");
        // 1024 is the first wide width. Below it the layout is compact, though 1023 and 599 still
        // differ in their design size.
        QTest::newRow("1024") << 1024.0 << false << QSizeF(1200, 800);
        QTest::newRow("1023") << 1023.0 << true << QSizeF(800, 600);
        QTest::newRow("599") << 599.0 << true << QSizeF(400, 800);
    }
    void layoutByWidth()
    {
        QFETCH(double, width);
        QFETCH(bool, compact);
        QFETCH(QSizeF, design);
        Shell shell(width);
        shell.settle();
        QCOMPARE(shell.state->compact(), compact);
        // The index tells where the camera's tab would sit. It is given even here, where no robot
        // is connected and the tab is absent.
        QCOMPARE(shell.state->cameraIndex(), compact ? 2 : 4);
        QCOMPARE(shell.state->designScale().design, design);
        QCOMPARE(shell.tabLabels().size(), compact ? 3 : 5);
    }

    void cameraFromRecord_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("connect");
        QTest::addColumn<bool>("available");
        QTest::newRow("auto") << "auto_detect" << true << true;
        QTest::newRow("connected") << "connected" << true << true;
        // Only the exact mode "disconnected" takes the camera away. A mode that is not recognised
        // counts as available.
        QTest::newRow("unknown text") << "something" << true << true;
        QTest::newRow("disconnected") << "disconnected" << true << false;
        QTest::newRow("not connected") << "connected" << false << false;
    }
    void cameraFromRecord()
    {
        QFETCH(QString, mode);
        QFETCH(bool, connect);
        QFETCH(bool, available);
        Shell shell;
        // The record is written in all rows. In the last one it stays without a link, which shows
        // that a camera mode alone does not make the camera available.
        shell.setCameraMode(mode);
        if (connect) {
            shell.connect(mode);
        }
        shell.settle();
        QCOMPARE(shell.state->cameraAvailable(), available);
        QCOMPARE(shell.tabLabels().contains("末端画面"), available);
    }

    // Only exactly "已连接" counts as connected.
    void connectedNeedsExactText()
    {
        Shell shell;
        // A different status that shares characters with the right one, so a partial match would
        // be caught.
        shell.scope.set(connectionStatusProvider, QStringLiteral("连接中"));
        shell.settle();
        QVERIFY(!shell.state->connected());
        shell.scope.set(connectionStatusProvider, connectedText);
        shell.settle();
        QVERIFY(shell.state->connected());
    }

    void remap_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("selected");
        QTest::addColumn<double>("newWidth");
        QTest::addColumn<QString>("newMode");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("expectedLabel");
        const QString cam = "auto_detect";
        const QString noCam = "disconnected";
        // Each row gives width, mode and selected tab, then the new width and mode, then the tab
        // expected. Here 应用 is the sixth wide tab, index 5, and the fourth compact one, index 3.
        QTest::newRow("wide camera 应用 narrowed") << 1200.0 << cam << 5 << 1023.0 << cam << 3 << "应用";
        QTest::newRow("wide 应用 narrowed") << 1200.0 << noCam << 4 << 1023.0 << noCam << 2 << "应用";
        // 关节 and 姿态 have no compact tab, so both fall to 交互 at index 1. Widening again from there
        // gives 3, so the way back does not restore the earlier tab.
        QTest::newRow("wide 关节 narrowed") << 1200.0 << cam << 1 << 1023.0 << cam << 1 << "交互";
        QTest::newRow("wide 姿态 narrowed") << 1200.0 << cam << 2 << 1023.0 << cam << 1 << "交互";
        QTest::newRow("wide 交互 narrowed") << 1200.0 << cam << 3 << 1023.0 << cam << 1 << "交互";
        QTest::newRow("wide camera narrowed") << 1200.0 << cam << 4 << 1023.0 << cam << 2 << "末端画面";
        QTest::newRow("wide 连接 narrowed") << 1200.0 << cam << 0 << 1023.0 << cam << 0 << "连接";
        QTest::newRow("compact 交互 widened") << 1023.0 << cam << 1 << 1024.0 << cam << 3 << "交互";
        QTest::newRow("compact camera widened") << 1023.0 << cam << 2 << 1024.0 << cam << 4 << "末端画面";
        QTest::newRow("compact 应用 widened") << 1023.0 << cam << 3 << 1024.0 << cam << 5 << "应用";
        // The camera's tab enters at index 4, so a selection of 4 has to become 5 to stay on 应用.
        QTest::newRow("wide camera appears") << 1200.0 << noCam << 4 << 1200.0 << cam << 5 << "应用";
        QTest::newRow("compact camera appears") << 800.0 << noCam << 2 << 800.0 << cam << 3 << "应用";
        QTest::newRow("wide camera goes") << 1200.0 << cam << 5 << 1200.0 << noCam << 4 << "应用";
        QTest::newRow("compact camera goes") << 800.0 << cam << 3 << 800.0 << noCam << 2 << "应用";
        QTest::newRow("wide camera goes on 关节") << 1200.0 << cam << 1 << 1200.0 << noCam << 1 << "关节";
        // Narrowed and the camera gone in one build: remap and past-the-end agree on the last tab.
        QTest::newRow("narrowed and camera goes") << 1200.0 << cam << 5 << 800.0 << noCam << 2 << "应用";
    }
    void remap()
    {
        QFETCH(double, width);
        QFETCH(QString, mode);
        QFETCH(int, selected);
        QFETCH(double, newWidth);
        QFETCH(QString, newMode);
        QFETCH(int, expected);
        QFETCH(QString, expectedLabel);
        Shell shell(width);
        shell.connect(mode);
        shell.settle();
        shell.state->tapTab(selected);
        shell.settle();
        // Makes sure that the tap was taken, since a tap without a link is ignored and the rest of
        // the row would then start from tab 0.
        QCOMPARE(shell.state->selectedIndex(), selected);

        // Both inputs change before any event runs, so a single build sees them together.
        shell.state->setWindowWidth(newWidth);
        shell.setCameraMode(newMode);
        QCoreApplication::processEvents();  // the build only: corrections wait for the next turn
        QCOMPARE(shell.state->selectedIndex(), selected);
        shell.settle();
        QCOMPARE(shell.state->selectedIndex(), expected);
        // The label is checked as well as the index, since the same number names different tabs in
        // different layouts.
        QCOMPARE(shell.tabLabels().at(expected), expectedLabel);
    }

    // Whatever the flags, the first build keeps the index (absent previous values never
    // count as compact or as camera-less).
    void firstBuildNeverRemaps_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("cameraPage");
        QTest::addColumn<int>("expected");
        // If an absent previous layout counted as compact, tab 1 would be taken for 交互 and moved
        // to 3.
        QTest::newRow("wide, tab 1") << 1200.0 << false << 1;
        // If an absent previous camera flag counted as "no camera", tab 4 would be moved to 5, as
        // when the camera appears.
        QTest::newRow("wide camera, tab 4") << 1200.0 << true << 4;
        QTest::newRow("compact, tab 1") << 800.0 << false << 1;
    }
    void firstBuildNeverRemaps()
    {
        QFETCH(double, width);
        QFETCH(bool, cameraPage);
        QFETCH(int, expected);
        Shell shell(width);
        // No settle() until the selection is made: the index must be set before the first build
        // for these rows to test it.
        shell.connect();
        if (cameraPage) {
            shell.state->openCameraPage();
        } else {
            shell.state->onConnected();
        }
        shell.settle();
        QCOMPARE(shell.state->selectedIndex(), expected);
    }

    // An index past the end (here set before the first build) moves to the last tab after
    // the frame; during that frame the plain connection page stands.
    void pastTheEndCorrection()
    {
        Shell shell(800);
        shell.state->openCameraPage();  // index 4: the layout is not known yet
        // One pass runs the build but not the correction, so the index past the end can still be
        // seen.
        QCoreApplication::processEvents();
        QCOMPARE(shell.state->selectedIndex(), 4);
        QCOMPARE(shell.state->currentPage(), QStringLiteral("plainConnection"));
        shell.settle();
        // A compact layout without a camera has three tabs, so the last index is 2. There is no
        // link, so that tab shows the placeholder and not the function page.
        QCOMPARE(shell.state->selectedIndex(), 2);
        QCOMPARE(shell.state->currentPage(), QStringLiteral("placeholder"));
    }

    void tapsWhileNotConnected()
    {
        Shell shell;
        shell.settle();
        // Covers the four tabs beside the connection tab in the wide layout without a camera.
        for (int tab = 1; tab < 5; ++tab) {
            shell.state->tapTab(tab);
            shell.settle();
            QCOMPARE(shell.state->selectedIndex(), 0);
        }
        shell.connect();
        shell.settle();
        shell.state->tapTab(3);
        shell.settle();
        QCOMPARE(shell.state->selectedIndex(), 3);
        shell.disconnect();
        // Tab 0 can be chosen without a link. From there the others are refused again, as the tap
        // on 2 shows.
        shell.state->tapTab(0);
        shell.settle();
        QCOMPARE(shell.state->selectedIndex(), 0);
        shell.state->tapTab(2);
        shell.settle();
        QCOMPARE(shell.state->selectedIndex(), 0);
    }

    void connectingSelectsTabOne_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        // The same index opens different pages: tab 1 is 关节 in the wide layout and 交互 in the
        // compact one.
        QTest::newRow("wide") << 1200.0 << "joint" << "关节";
        QTest::newRow("compact") << 1023.0 << "interactive" << "交互";
    }
    void connectingSelectsTabOne()
    {
        QFETCH(double, width);
        QFETCH(QString, page);
        QFETCH(QString, title);
        Shell shell(width);
        // The first build runs without a link. What follows is a later build in which the link and
        // the camera's tab arrive together with the selection.
        shell.settle();
        shell.connect();
        shell.state->onConnected();
        shell.settle();
        QCOMPARE(shell.state->selectedIndex(), 1);
        QCOMPARE(shell.state->currentPage(), page);
        QCOMPARE(shell.state->currentPageTitle(), title);
        QVERIFY(shell.state->showStatusBar());
        QVERIFY(!shell.state->showRefreshButton());
    }

    void pageChooser_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        QTest::newRow("0 not connected") << 0 << false << false << false << "connection" << "连接";
        QTest::newRow("1 not connected") << 1 << false << false << false << "placeholder" << "请先连接设备";
        QTest::newRow("wide 1") << 1 << false << true << true << "joint" << "关节";
        QTest::newRow("wide 2") << 2 << false << true << true << "pose" << "姿态";
        QTest::newRow("wide 3") << 3 << false << true << true << "interactive" << "交互";
        QTest::newRow("wide 4 camera") << 4 << false << true << true << "camera" << "末端画面";
        // Without the camera the function page moves down to index 4, the place that the camera
        // has in the row above.
        QTest::newRow("wide 4 no camera") << 4 << false << false << true << "functions" << "应用";
        QTest::newRow("wide 5") << 5 << false << true << true << "functions" << "应用";
        // Six tabs end at index 5, so 6 is past the end and gives the plain connection page.
        QTest::newRow("wide 6") << 6 << false << true << true << "plainConnection" << "连接";
        QTest::newRow("compact 1") << 1 << true << true << true << "interactive" << "交互";
        QTest::newRow("compact 2 camera") << 2 << true << true << true << "camera" << "末端画面";
        QTest::newRow("compact 2 no camera") << 2 << true << false << true << "functions" << "应用";
        QTest::newRow("compact 3") << 3 << true << true << true << "functions" << "应用";
        // Past the end wins over the missing link: index 4 gives the plain connection page here
        // and not the placeholder.
        QTest::newRow("compact 4") << 4 << true << false << false << "plainConnection" << "连接";
    }
    void pageChooser()
    {
        QFETCH(int, index);
        QFETCH(bool, compact);
        QFETCH(bool, camera);
        QFETCH(bool, connected);
        QFETCH(QString, page);
        QFETCH(QString, title);
        const PageChoice choice = MyAppState::chooseScreen(index, compact, camera, connected);
        QCOMPARE(choice.key, page);
        QCOMPARE(choice.title, title);
    }

    // The floating camera window stands over connected pages, never over the camera page.
    void floatingCameraWindow()
    {
        Shell shell;
        shell.connect();
        shell.settle();
        // The link is up and the camera is available, but tab 0 is still selected, and no camera
        // window stands over it.
        QVERIFY(!shell.state->showFloatingCamera());  // connection tab
        shell.state->tapTab(1);
        shell.settle();
        QVERIFY(shell.state->showFloatingCamera());
        shell.state->openCameraPage();
        shell.settle();
        QCOMPARE(shell.state->selectedIndex(), 4);
        QVERIFY(shell.state->onCameraPage());
        QVERIFY(!shell.state->showFloatingCamera());
        QVERIFY(shell.state->showStatusBar());
    }

    void stateListenerWatchedWhileConnected()
    {
        Shell shell;
        shell.settle();
        QVERIFY(!shell.state->watchingStateListener());
        shell.connect();
        shell.settle();
        QVERIFY(shell.state->watchingStateListener());
        // Watching has to create the listener's cell in the scope, not just set a flag in the
        // state.
        QVERIFY(shell.scope.contains(robotStateListenerProvider.id));
        shell.disconnect();
        shell.settle();
        QVERIFY(!shell.state->watchingStateListener());
    }

    void goConnectionPageClosesEverything()
    {
        Shell shell;
        shell.connect();
        shell.settle();
        shell.state->tapTab(2);
        shell.settle();
        AppNavigator* navigator = shell.state->navigator();
        // No view is attached, so these addresses are not loaded. The navigator merely keeps track
        // of its routes and dialogs.
        navigator->push(QUrl(QStringLiteral("qrc:/a.qml")));
        navigator->push(QUrl(QStringLiteral("qrc:/b.qml")));
        QPointer<DialogHandle> first = navigator->openDialog(QUrl(QStringLiteral("qrc:/d1.qml")));
        QPointer<DialogHandle> second = navigator->openDialog(QUrl(QStringLiteral("qrc:/d2.qml")));
        // Both spies are set up before the command. A spy keeps its count even if the object it
        // watches is deleted later, so `first` may go away when it closes.
        QSignalSpy firstClosed(first.data(), &DialogHandle::finished);
        QSignalSpy popped(navigator, &AppNavigator::routesPopped);
        // The root page counts, so two pushes make 3.
        QCOMPARE(navigator->depth(), 3);
        QCOMPARE(navigator->openDialogCount(), 2);

        shell.post(AppShellCommand::goConnectionPage);
        QCOMPARE(navigator->depth(), 3);  // carried out after the frame, not at once
        shell.settle();
        QCOMPARE(navigator->depth(), 1);
        QCOMPARE(navigator->openDialogCount(), 0);
        QCOMPARE(firstClosed.count(), 1);
        QVERIFY(!second || !second->isOpen());
        // Both pages go in one signal, and its argument here is 1, equal to the depth that is
        // left.
        QCOMPARE(popped.count(), 1);
        QCOMPARE(popped.at(0).at(0).toInt(), 1);
        QCOMPARE(shell.state->selectedIndex(), 0);
        // The cell is emptied once the command is done. Otherwise posting the same command again
        // would not change its value.
        QCOMPARE(shell.scope.read(appShellCommandProvider), std::nullopt);

        // Posted again after the cell was cleared: carried out again.
        shell.state->tapTab(1);
        navigator->push(QUrl(QStringLiteral("qrc:/a.qml")));
        shell.settle();
        shell.post(AppShellCommand::goConnectionPage);
        shell.settle();
        QCOMPARE(navigator->depth(), 1);
        QCOMPARE(shell.state->selectedIndex(), 0);
        QCOMPARE(shell.scope.read(appShellCommandProvider), std::nullopt);
    }

    // A flow awaiting a dialog ends when the dialog is closed by someone else.
    void awaitedDialogEndsOnPopToFirst()
    {
        Shell shell;
        AppNavigator* navigator = shell.state->navigator();
        bool ended = false;
        QVariant result = QStringLiteral("unset");
        // The captures live in the lambda object, not in the coroutine, so `flow` is a named
        // variable that lasts until the coroutine has ended. Calling a temporary lambda would
        // leave the references dangling after the first suspension.
        auto flow = [&]() -> QCoro::Task<void> {
            result = co_await navigator->showDialog(QUrl(QStringLiteral("qrc:/d.qml")));
            ended = true;
        };
        auto task = flow();
        QVERIFY(!ended);
        // The dialog is open right after the call, without any event processing: the coroutine
        // runs at once up to its first wait.
        QCOMPARE(navigator->openDialogCount(), 1);
        navigator->popToFirst();
        QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);
        // A dialog closed without an answer gives an invalid QVariant. The preset text shows that
        // the result was really assigned.
        QVERIFY(!result.isValid());
    }

    void disconnectCommandRunsHookThenClears()
    {
        Shell shell;
        shell.settle();
        int calls = 0;
        bool hookDone = false;
        shell.state->setDisconnectHook([&]() -> QCoro::Task<void> {
            ++calls;
            // The timer lives in the coroutine's frame, so it stays alive while the hook is
            // suspended on it.
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(20);
            co_await timer;
            hookDone = true;
        });
        shell.post(AppShellCommand::disconnectRobot);
        shell.settle();
        QCOMPARE(calls, 1);
        // The cell is cleared only after the disconnect has ended.
        QCOMPARE(shell.scope.read(appShellCommandProvider), std::optional(AppShellCommand::disconnectRobot));
        QTRY_VERIFY_WITH_TIMEOUT(hookDone, 5000);
        // The hook's flag is set before the state has resumed from waiting for it, so the clearing
        // needs these further turns.
        shell.settle();
        QCOMPARE(shell.scope.read(appShellCommandProvider), std::nullopt);
    }

    // Once the shell is gone, scheduled commands do nothing.
    void nothingAfterUnmount()
    {
        Shell shell;
        shell.settle();
        shell.post(AppShellCommand::goConnectionPage);
        // No events run between the post and this line, so the state goes while the command is
        // still waiting to be carried out. The cell keeping its value shows that nothing was run
        // or cleared.
        shell.state.reset();
        shell.settle();
        QCOMPARE(shell.scope.read(appShellCommandProvider), std::optional(AppShellCommand::goConnectionPage));
    }

    void refreshButtonOnTabZeroOnly()
    {
        Shell shell;
        shell.settle();
        QVERIFY(shell.state->showRefreshButton());
        QSignalSpy refresh(shell.state.get(), &MyAppState::refreshRequested);
        // The state answers with one signal and leaves the actual refresh to whoever is connected.
        // That the button is absent on other tabs is checked for tab 1 in
        // connectingSelectsTabOne().
        shell.state->refresh();
        QCOMPARE(refresh.count(), 1);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestShellState)
#include "test_shell_state.moc"
