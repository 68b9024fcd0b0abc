/*
 * Runs the robot disconnect and application exit flows end to end against a fake arm, with real
 * links between them. A Rig joins a provider scope, a navigator, a recording window and the arm. A
 * test usually starts the arm, fills the record cells, opens the working link and then runs one
 * flow task to its end. The outcome is read from three sides: the commands and control requests
 * the arm received, the cells left in the scope, and the dialogs, snack messages and window calls
 * produced. The arm has to be started before a link is opened, and the flow finds the link only
 * through the scope's communicator cell.
 */
#include "navigation/app_navigator.h"
#include "main/my_app_state.h"
#include "navigation/progress_model.h"
#include "platform/host_service_registry.h"
#include "platform/window_control.h"
#include "providers/app_shell_provider.h"
#include "providers/robot_provider.h"
#include "services/motion_stop_registry.h"
#include "services/robot_disconnect_flow.h"
#include "support/dialog_answerer.h"
#include "support/fake_arm.h"
#include "support/gate.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "utils/guarded_zone.h"
#include "support/test_class.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// One serial serves the arm's options, the selected record and the expected "sn" of the shutdown
// request, so a request carrying another value fails the text comparison.
const QString serial = QStringLiteral("S1");

// Records only hide and destroy, in call order, so a test can compare the whole list: an exit must
// give exactly hide, then destroy. The other setters leave no trace and cannot disturb that
// comparison.
class FakeWindow : public WindowControl {
public:
    void attach(QWindow*) override {}
    void setPreventClose(bool prevent) override { _prevent = prevent; }
    bool isPreventClose() const override { return _prevent; }
    void setMinimumSize(QSize) override {}
    void setSize(QSize) override {}
    void center() override {}
    void setTitle(const QString&) override {}
    void setTitleBarStyle(const QString&, bool) override {}
    void hide() override { calls << QStringLiteral("hide"); }
    void destroy() override { calls << QStringLiteral("destroy"); }
    QStringList calls;

private:
    bool _prevent = false;
};

// Short pauses; the control link's opening stays long, as the arm answers it and a loaded
// machine must not turn that into a failed shutdown.
DisconnectTimings quick()
{
    // The timing test relies on these figures: at least 400 ms from back_to_initial to the
    // shutdown request, and about 200 ms from there to the closing of the control link. Changing a
    // wait here means changing those bounds too.
    DisconnectTimings timings;
    timings.backToInitialWait = 400ms;
    timings.afterShutdownWait = 200ms;
    timings.controlLink.createDelay = 100ms;
    timings.controlLink.connectWait = 5000ms;
    timings.controlLink.closeWait = 300ms;
    return timings;
}

// Gives the outcome back instead of asserting it, so the caller has to wrap the call in QVERIFY
// for a timeout to fail the test.
bool waitFor(const std::function<bool()>& condition, int ms = 3000)
{
    return testwait::until(condition, ms);
}

// Streams set_tf on the working link every few milliseconds until its immediate stop.
class FakeStreamer : public QObject {
public:
    // Starts streaming on construction and registers its own stop, so a test needs only to create
    // it. It shares ownership of the link and can keep sending after the communicator cell is
    // cleared; only the stop or its destruction ends the stream.
    FakeStreamer(RobotCommunicatorPtr link, MotionStopRegistry& registry) : _link(std::move(link))
    {
        connect(&_timer, &QTimer::timeout, this, [this] {
            // The counter goes up before the frame is built, so the first frame is 1 and sent()
            // equals the number of sendCommand calls made.
            _link->sendCommand(Json{{"type", "set_tf"}, {"frame", ++_sent}});
        });
        _timer.start(5);
        // The callback uses this object's timer, so the registration must not outlive it. Being
        // the last member, _registration is destroyed first, while the timer still exists.
        _registration = registry.registerImmediate(QStringLiteral("fake streamer"), [this] { _timer.stop(); });
    }
    int sent() const { return _sent; }

private:
    RobotCommunicatorPtr _link;
    QTimer _timer;
    int _sent = 0;
    MotionStopRegistration _registration;
};

// Reduces the received commands to their types in order of arrival. A command without a type
// becomes an empty string instead of being dropped, so list sizes and positions still match the
// arm's own list.
QStringList commandTypes(const FakeArm& arm)
{
    QStringList types;
    for (const Json& command : arm.commands()) {
        types << QString::fromStdString(command.value("type", ""));
    }
    return types;
}
}  // namespace

// A scope, navigator and fake arm; the working link is opened like a connect would.
struct Rig {
    // Member order matters from here on: the scope takes the address of platform, and the flow
    // takes the scope and navigator. The flow is declared last and so is destroyed first, before
    // what it was built on.
    HostServiceRegistry platform;
    FakeWindow window;
    ProviderScope scope{&platform};
    AppNavigator navigator;
    FakeArm arm;
    int firstTabSelections = 0;
    QStringList snacks;
    QList<NoticeKind> snackKinds;
    std::unique_ptr<RobotDisconnectFlow> flow;

    // The port moves only the fake arm's control service. The flow is not told about it, so a
    // value other than the default leaves the flow knocking on a port where this arm does not
    // answer.
    explicit Rig(quint16 controlPort = 8888)
        : arm(FakeArm::Options{testHost(), controlPort, 8889, serial})
    {
        platform.windowControl = &window;
        // The callback counts tab selections instead of performing them, which lets tests tell
        // "selected once" from "never selected". quick() replaces the default waits, which would
        // add seconds to each run.
        flow = std::make_unique<RobotDisconnectFlow>(scope, navigator, [this] { ++firstTabSelections; }, nullptr,
                                                     quick());
        QObject::connect(&navigator, &AppNavigator::snackBarRequested, &navigator,
                         [this](const QString& message, int, NoticeKind kind) {
                             snacks << message;
                             snackKinds << kind;
                         });
    }

    bool start() { return arm.start(); }

    // Fills only the cells and opens no socket. Used without connectLink() it gives the state of a
    // selected arm with no working link.
    void selectArm()
    {
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(SelectedRobot{
                                             {"ip", testHost().toString()}, {"serial", serial}, {"ws_port", "8889"}}));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
    }

    // Needs a started arm and blocks until the link task has ended. A failing QVERIFY returns from
    // this helper only: the communicator cell then stays unset and the calling test runs on to its
    // own checks.
    void connectLink()
    {
        LinkTimings timings;
        timings.createDelay = 100ms;
        RobotCommunicatorPtr link = runTask(createCommunicator(
            {{"ip", testHost().toString()}, {"ws_port", "8889"}, {"serial", serial}}, true, timings));
        // The client side can be ready before the arm has counted the connection. Without this
        // wait, a later check for zero clients could pass because the link had not yet been
        // noticed.
        QVERIFY(waitFor([this] { return arm.openLinkClients() == 1; }));
        scope.set(communicatorProvider, link);
    }
};

class TestShellExit : public QObject {
    Q_OBJECT
    QStringList _reported;
private slots:
    // The other tests run with shortened waits, so this is the one place where the default lengths
    // are pinned.
    void defaultTimings()
    {
        const DisconnectTimings timings;
        QCOMPARE(timings.backToInitialWait, 3000ms);
        QCOMPARE(timings.afterShutdownWait, 500ms);
    }

    // back_to_initial, the wait, shutdown_control on a fresh control link, the wait, then both
    // links closed; the cells reset, tab 0, green message, live cells untouched.
    void disconnectOrderAndSpacing()
    {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.arm.errorString()));
        rig.selectArm();
        rig.connectLink();
        rig.scope.set(stateHzProvider, 11.0);

        QElapsedTimer clock;
        // -1 means "not seen yet". Zero would not do, as an event in the first millisecond gives
        // an elapsed time of 0.
        qint64 backAt = -1, shutdownAt = -1, controlClosedAt = -1, linkClosedAt = -1;
        connect(&rig.arm, &FakeArm::commandReceived, this, [&](const Json& command) {
            if (command.value("type", "") == "back_to_initial") {
                backAt = clock.elapsed();
            }
        });
        connect(&rig.arm, &FakeArm::controlRequestReceived, this, [&](const Json& request) {
            if (request.value("type", "") == "shutdown_control") {
                shutdownAt = clock.elapsed();
            }
        });
        // The closings are found by polling the arm's client counts every 10 ms, so their times
        // can be late by about one tick.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            // Zero control clients is also the state before the control link opens, so the count
            // is believed only once the shutdown request has arrived.
            if (shutdownAt >= 0 && controlClosedAt < 0 && rig.arm.openControlClients() == 0) {
                controlClosedAt = clock.elapsed();
            }
            if (linkClosedAt < 0 && rig.arm.openLinkClients() == 0) {
                linkClosedAt = clock.elapsed();
            }
        });
        poll.start(10);
        QSignalSpy opened(&rig.navigator, &AppNavigator::dialogOpened);
        clock.start();
        runTask(rig.flow->disconnectRobot());
        // The flow's task may end before the arm and the poll have noticed both closings. The time
        // checks below need both values set.
        QVERIFY(waitFor([&] { return linkClosedAt >= 0 && controlClosedAt >= 0; }));

        QVERIFY(backAt >= 0);
        QVERIFY2(shutdownAt - backAt >= 400, qPrintable(QString::number(shutdownAt - backAt)));
        // 10 ms under the configured 200, because the span is measured from the request's arrival
        // at the arm and not from its sending.
        QVERIFY2(controlClosedAt - shutdownAt >= 190, qPrintable(QString::number(controlClosedAt - shutdownAt)));
        // Both times come from the same 10 ms poll, so two ticks of tolerance are allowed in the
        // order of the closings.
        QVERIFY(linkClosedAt >= controlClosedAt - 20);
        QCOMPARE(rig.arm.controlRequests("shutdown_control").size(), 1);
        // Compared as text, so the order of the keys counts as well: type first, then sn.
        QCOMPARE(QString::fromStdString(rig.arm.controlRequests("shutdown_control")[0].dump()),
                 QStringLiteral(R"({"type":"shutdown_control","sn":"S1"})"));
        // The control link never sends the serial first.
        QCOMPARE(rig.arm.serialFrames(), QStringList{serial});

        QCOMPARE(rig.scope.read(communicatorProvider), nullptr);
        QCOMPARE(rig.scope.read(selectedRobotProvider), std::nullopt);
        QCOMPARE(rig.scope.read(connectionStatusProvider), QStringLiteral("未连接"));
        QCOMPARE(rig.scope.read(stateHzProvider), 11.0);
        QCOMPARE(rig.firstTabSelections, 1);
        // One dialog opened and none left open together show that the progress dialog was closed
        // again, not merely that it was never there.
        QCOMPARE(opened.count(), 1);
        QCOMPARE(rig.navigator.openDialogCount(), 0);
        QCOMPARE(rig.snacks, QStringList{"已安全断开连接"});
        QCOMPARE(rig.snackKinds.value(0), NoticeKind::success);
        QVERIFY(waitFor([&] { return rig.arm.openControlClients() == 0 && rig.arm.openLinkClients() == 0; }));
    }

    // With a record but no link there is nothing to carry back_to_initial, and that is no failure:
    // the shutdown still goes out on its own control link and the success message appears.
    void disconnectWithoutWorkingLink()
    {
        Rig rig;
        QVERIFY(rig.start());
        rig.selectArm();
        runTask(rig.flow->disconnectRobot());
        QVERIFY(rig.arm.commands().isEmpty());
        QCOMPARE(rig.arm.controlRequests("shutdown_control").size(), 1);
        QCOMPARE(rig.scope.read(connectionStatusProvider), QStringLiteral("未连接"));
        QCOMPARE(rig.snacks, QStringList{"已安全断开连接"});
    }

    // The exit question and the disconnect note are the standard confirm and progress dialogs,
    // asked for by purpose in the shell's look.
    void askedByPurpose()
    {
        Rig rig;
        DialogAnswerer dialogs(rig.navigator);
        QString progressText;
        // The texts are read at the moment the dialog is shown. Once runTask returns the progress
        // dialog has closed, so its model cannot be relied on afterwards.
        dialogs.setFallback([&progressText](DialogHandle* handle, const QString&) {
            if (auto* model = qobject_cast<ProgressModel*>(handle->model())) {
                progressText = model->headline() + QLatin1Char('|') + model->detail();
            }
        });
        // The answer has to be queued beforehand: runTask blocks until the question is answered,
        // leaving no later point at which the test could do it.
        dialogs.answerNext(DialogPurpose::confirm, false);
        QCOMPARE(runTask(rig.flow->showExitConfirmation()), false);
        runTask(rig.flow->disconnectRobot());
        QCOMPARE(dialogs.count(), 2);
        QCOMPARE(dialogs.shown().at(0).purpose, DialogPurpose::confirm);
        // The whole map is compared, so an added property fails here just as a changed one does.
        QCOMPARE(dialogs.properties().at(0), (QVariantMap{{"title", "确认退出"},
                                                          {"message", "是否确定关闭应用？这将断开机器人连接。"},
                                                          {"confirmText", "确定"},
                                                          {"look", "shell"}}));
        QCOMPARE(dialogs.shown().at(1).purpose, DialogPurpose::progress);
        QCOMPARE(dialogs.properties().at(1).value("look").toString(), QStringLiteral("shell"));
        QCOMPARE(progressText, QStringLiteral("正在安全断开连接|请稍候，不要关闭窗口..."));
        QCOMPARE(rig.navigator.openDialogCount(), 0);
    }

    // Without a selected record the flow only opens and closes its progress dialog. The status set
    // here must survive, and neither a message nor a tab selection may follow.
    void disconnectWithoutRecord()
    {
        Rig rig;
        rig.scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        QSignalSpy opened(&rig.navigator, &AppNavigator::dialogOpened);
        runTask(rig.flow->disconnectRobot());
        QCOMPARE(opened.count(), 1);
        QCOMPARE(rig.navigator.openDialogCount(), 0);
        QCOMPARE(rig.scope.read(connectionStatusProvider), QStringLiteral("已连接"));
        QVERIFY(rig.snacks.isEmpty());
        QCOMPARE(rig.firstTabSelections, 0);
    }

    // Nothing listens on the control port: the shutdown send fails, yet the working link is
    // closed, the cells reset, tab 0 selected and the orange message shown.
    void controlPortUnreachable()
    {
        Rig rig(18888);
        QVERIFY(rig.start());
        rig.selectArm();
        rig.connectLink();
        runTask(rig.flow->disconnectRobot());
        // The return command travels on the working link and goes out before the control link is
        // tried, so it arrives although the shutdown cannot.
        QCOMPARE(rig.arm.commands().size(), 1);
        QVERIFY(rig.arm.controlRequests().isEmpty());
        QCOMPARE(rig.scope.read(communicatorProvider), nullptr);
        QCOMPARE(rig.scope.read(connectionStatusProvider), QStringLiteral("未连接"));
        QCOMPARE(rig.firstTabSelections, 1);
        QCOMPARE(rig.snacks, QStringList{"断开连接过程中出现问题"});
        QCOMPARE(rig.snackKinds.value(0), NoticeKind::warning);
        QCOMPARE(rig.navigator.openDialogCount(), 0);
        QVERIFY(waitFor([&] { return rig.arm.openLinkClients() == 0; }));
    }

    // The arm link died while the record and the link are still held: back_to_initial cannot
    // reach the arm, so the outcome is a failure, but the arm's control service still answers
    // and receives the shutdown after the wait; the link is closed and the cells reset.
    void deadWorkingLink_data()
    {
        // This table also serves the running stream test, so a column or row added here reaches
        // both.
        QTest::addColumn<bool>("exit");
        QTest::newRow("disconnect") << false;
        QTest::newRow("exit") << true;
    }
    void deadWorkingLink()
    {
        QFETCH(bool, exit);
        Rig rig;
        QVERIFY(rig.start());
        rig.selectArm();
        rig.connectLink();
        // A copy of the shared pointer keeps the communicator alive for the spy and for isOpen(),
        // even after the flow has emptied the cell.
        const RobotCommunicatorPtr link = rig.scope.read(communicatorProvider);
        QSignalSpy closed(link.get(), &RobotCommunicator::closed);
        rig.arm.abortLinkClients();
        // The flow must start with a link already known to be closed. Started earlier, it could
        // still find the link open and take the ordinary path.
        QVERIFY(closed.wait(testwait::ms(3000)));
        QVERIFY(!link->isOpen());

        // An exit ends in the window calls and shows no snack message even though the return
        // failed; a plain disconnect reports the same failure as a warning and goes back to the
        // first tab.
        if (exit) {
            runTask(rig.flow->disconnectAndExit());
            QCOMPARE(rig.window.calls, (QStringList{"hide", "destroy"}));
            QVERIFY(rig.snacks.isEmpty());
        } else {
            runTask(rig.flow->disconnectRobot());
            QCOMPARE(rig.snacks, QStringList{"断开连接过程中出现问题"});
            QCOMPARE(rig.snackKinds.value(0), NoticeKind::warning);
            QCOMPARE(rig.firstTabSelections, 1);
        }
        QVERIFY(rig.arm.commands().isEmpty());
        QCOMPARE(rig.arm.controlRequests("shutdown_control").size(), 1);
        QCOMPARE(QString::fromStdString(rig.arm.controlRequests("shutdown_control")[0].dump()),
                 QStringLiteral(R"({"type":"shutdown_control","sn":"S1"})"));
        QCOMPARE(rig.scope.read(communicatorProvider), nullptr);
        QCOMPARE(rig.scope.read(selectedRobotProvider), std::nullopt);
        QCOMPARE(rig.scope.read(connectionStatusProvider), QStringLiteral("未连接"));
        QCOMPARE(rig.navigator.openDialogCount(), 0);
    }

    // A stream still running when the disconnect or the exit starts is silenced first: the arm
    // receives nothing from it after back_to_initial. With no stop it would go on until the link
    // closes and override the return.
    void runningStreamStopsBeforeBackToInitial()
    {
        QFETCH(bool, exit);
        Rig rig;
        QVERIFY(rig.start());
        rig.selectArm();
        rig.connectLink();
        const auto registry = rig.scope.read(motionStopRegistryProvider);
        auto streamer = std::make_unique<FakeStreamer>(rig.scope.read(communicatorProvider), *registry);
        // Three received frames prove that the stream was really running, so a later silence is
        // due to the stop.
        QVERIFY(waitFor([&] { return rig.arm.commands().size() >= 3; }));

        // Only the chosen branch is evaluated, so just one of the two tasks is ever created.
        runTask(exit ? rig.flow->disconnectAndExit() : rig.flow->disconnectRobot());
        // Frames still on their way count too. The totals are compared only after the arm has seen
        // the link close.
        QVERIFY(waitFor([&] { return rig.arm.openLinkClients() == 0; }));

        const QStringList types = commandTypes(rig.arm);
        QCOMPARE(types.count("back_to_initial"), 1);
        QCOMPARE(types.last(), QStringLiteral("back_to_initial"));
        // With 5 frames received the list holds 6 entries, so 5 equals 6 - 1: the stream and the
        // single return command account for everything.
        QCOMPARE(types.count("set_tf"), types.size() - 1);
        // Equal totals show that no frame was sent after the stop and that none was lost on the
        // way.
        QCOMPARE(types.count("set_tf"), streamer->sent());
        QCOMPARE(rig.arm.controlRequests("shutdown_control").size(), 1);
        // Destroying the streamer releases its registration, which the registry's count must
        // reflect.
        streamer.reset();
        QCOMPARE(registry->count(), 0);
    }
    // Qt Test looks for a table by the test's name with _data added, so the shared rows need this
    // forwarding slot.
    void runningStreamStopsBeforeBackToInitial_data() { deadWorkingLink_data(); }

    // An awaited stop (closing a session, then sending the hold) ends before back_to_initial;
    // one that releases its own entry while it runs is still awaited; one that hangs is given up
    // at its bound and the disconnect completes all the same.
    void awaitedStopsBeforeBackToInitial()
    {
        // Collects what the guarded zone reports, so that giving up on the hanging stop can be
        // checked. It is taken off again right after the disconnect to keep later reports out of
        // the list.
        guarded_zone::setObserver([this](const QString& e) { _reported << e; });
        _reported.clear();
        Rig rig;
        QVERIFY(rig.start());
        rig.selectArm();
        rig.connectLink();
        const auto registry = rig.scope.read(motionStopRegistryProvider);
        const RobotCommunicatorPtr link = rig.scope.read(communicatorProvider);
        const Json hold{{"type", "enable_hold_current"}};
        // Declared before it is assigned because the stop below captures its address in order to
        // release its own entry.
        MotionStopRegistration holding;
        holding = registry->registerAwaited(QStringLiteral("hold"), [link, hold, &holding]() -> QCoro::Task<void> {
            // The coroutine reaches link and hold through the lambda object. The registry
            // therefore has to keep that object alive until the task ends, even though its entry
            // is already gone.
            holding.release();
            co_await QCoro::sleepFor(100ms);
            link->sendCommand(hold);
        });
        // Stays closed until after the disconnect, so the stop waiting on it can end only by
        // running into its 300 ms bound.
        Gate never;
        auto hanging = registry->registerAwaited(
            QStringLiteral("hanging calibration"), [&never]() -> QCoro::Task<void> { co_await passGate(&never); },
            300ms);

        runTask(rig.flow->disconnectRobot());
        guarded_zone::setObserver({});

        // The hold is sent 100 ms after its stop began, yet it comes first. That is possible only
        // if the flow awaited the stop after its entry had been released.
        QCOMPARE(commandTypes(rig.arm), (QStringList{"enable_hold_current", "back_to_initial"}));
        QCOMPARE(rig.arm.controlRequests("shutdown_control").size(), 1);
        QCOMPARE(rig.snacks, QStringList{"已安全断开连接"});
        QCOMPARE(_reported.size(), 1);
        QVERIFY2(_reported[0].contains("hanging calibration"), qPrintable(_reported[0]));
        // Giving up on a stop does not remove its entry: the hanging one is still counted, while
        // the hold released itself.
        QCOMPARE(registry->count(), 1);
        // Opened while the gate still exists, since the suspended stop holds a pointer to it.
        never.open();
        hanging.release();
        QCOMPARE(registry->count(), 0);
    }

    // An address that gives no control link at all counts as success, unlike a link that is made
    // but cannot reach its port, which ends in the warning.
    void controlLinkThatCannotBeMadeIsNoError()
    {
        Rig rig;
        QVERIFY(rig.start());
        rig.scope.set(selectedRobotProvider,
                      std::optional<SelectedRobot>(SelectedRobot{{"ip", "not an address"}, {"serial", serial}}));
        QVERIFY(!runTask(RobotDisconnectFlow::createControlCommunicator("not an address", serial)));
        runTask(rig.flow->disconnectRobot());
        QCOMPARE(rig.snacks, QStringList{"已安全断开连接"});
    }

    void exitAnswers_data()
    {
        // The answer is a QVariant so that an empty one can stand for a dismissed dialog, which
        // must act like a cancel.
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("closes");
        QTest::newRow("cancel keeps the window and the arm") << QVariant(false) << true << false;
        QTest::newRow("dismiss keeps the window") << QVariant() << true << false;
        QTest::newRow("confirm with an arm") << QVariant(true) << true << true;
        QTest::newRow("confirm without an arm") << QVariant(true) << false << true;
    }
    void exitAnswers()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, connected);
        QFETCH(bool, closes);
        Rig rig;
        QVERIFY(rig.start());
        if (connected) {
            rig.selectArm();
            rig.connectLink();
        }
        DialogAnswerer dialogs(rig.navigator);
        // Returns without waiting for the answer, so the dialog is looked for afterwards and
        // answered by hand.
        rig.flow->onWindowClose();
        QVERIFY(waitFor([&] { return dialogs.first() != nullptr; }));
        QPointer<DialogHandle> handle = dialogs.first();
        QCOMPARE(handle->properties().value("title").toString(), QStringLiteral("确认退出"));
        handle->close(answer);
        if (closes) {
            QVERIFY(waitFor([&] { return rig.window.calls.size() == 2; }));
            QCOMPARE(rig.window.calls, (QStringList{"hide", "destroy"}));
            QCOMPARE(rig.scope.read(communicatorProvider), nullptr);
            QVERIFY(waitFor([&] { return rig.arm.openLinkClients() == 0; }));
            // Without an arm the exit still hides and destroys the window but sends nothing, hence
            // the expected counts of 0.
            QCOMPARE(rig.arm.controlRequests("shutdown_control").size(), connected ? 1 : 0);
            QCOMPARE(rig.arm.commands().size(), connected ? 1 : 0);
        } else {
            // No signal tells that nothing happened, so events get 200 ms to run before the
            // absence of window calls is checked.
            QTest::qWait(200);
            QVERIFY(rig.window.calls.isEmpty());
            QVERIFY(rig.scope.read(communicatorProvider));
            QCOMPARE(rig.arm.openLinkClients(), 1);
        }
        QVERIFY(rig.snacks.isEmpty());
        QCOMPARE(rig.navigator.openDialogCount(), 0);
    }

    // The shell wires the window's close request and the disconnect command to the flow.
    void shellWiresCloseRequestAndCommand()
    {
        // Built without Rig because MyAppState brings its own navigator and flow. The scope is
        // created before the shell, which is not handed one.
        HostServiceRegistry platform;
        FakeWindow window;
        platform.windowControl = &window;
        ProviderScope scope(&platform);
        MyAppState shell;
        DialogAnswerer dialogs(*shell.navigator());
        emit window.closeRequested();
        QVERIFY(waitFor([&] { return dialogs.last() != nullptr; }));
        QPointer<DialogHandle> handle = dialogs.last();
        QCOMPARE(handle->properties().value("title").toString(), QStringLiteral("确认退出"));
        handle->close(true);
        // The fake window only notes the calls, so the shell lives on after this exit and can take
        // the disconnect command below.
        QVERIFY(waitFor([&] { return window.calls.size() == 2; }));

        // The disconnect command without a record opens and closes the progress dialog.
        QSignalSpy opened(shell.navigator(), &AppNavigator::dialogOpened);
        scope.set(appShellCommandProvider, std::optional(AppShellCommand::disconnectRobot));
        QVERIFY(waitFor([&] { return opened.count() == 1; }));
        QVERIFY(waitFor([&] { return shell.navigator()->openDialogCount() == 0; }));
        // The shell empties the command cell after taking the command up, so a handled command
        // does not stay pending.
        QVERIFY(waitFor([&] { return !scope.read(appShellCommandProvider).has_value(); }));
    }
};

QUILLMOOR_TEST_MAIN(TestShellExit)
#include "test_shell_exit.moc"
