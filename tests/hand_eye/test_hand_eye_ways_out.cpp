// Every way out of a running calibration, against the fake-arm program with its camera and
// calibration runtime: what the arm receives must equal the golden log line for line. The shell's
// disconnect and its window close run through the shell's own state; the page is the page's state.
#include "hand_eye_fixture.h"
#include "main/my_app_state.h"
#include "navigation/app_navigator.h"
#include "platform/host_service_registry.h"
#include "platform/window_control.h"
#include "providers/app_shell_provider.h"
#include "providers/camera_preview_provider.h"
#include "providers/hand_eye_calibration_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "screens/hand_eye_calibration_screen.h"
#include "support/connected_shell.h"
#include "support/dialog_answerer.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {
using Phase = CalibrationUiPhase;

// Records only hide and destroy, in call order, since the window-close case compares the whole
// list. A repeated or swapped call fails there. The other overrides do nothing, and isPreventClose
// answers true whatever setPreventClose was given.
class FakeWindow : public WindowControl {
public:
    void attach(QWindow*) override {}
    void setPreventClose(bool) override {}
    bool isPreventClose() const override { return true; }
    void setMinimumSize(QSize) override {}
    void setSize(QSize) override {}
    void center() override {}
    void setTitle(const QString&) override {}
    void setTitleBarStyle(const QString&, bool) override {}
    void hide() override { calls << QStringLiteral("hide"); }
    void destroy() override { calls << QStringLiteral("destroy"); }
    QStringList calls;
};

// The fake-arm program on the test's address. Its log lines become one JSON line each: control
// requests and link commands as received, the runtime's POSTs (heartbeats aside) as {"post": path}.
class ArmProcess : public QObject {
public:
    // True only after the process has started and its "fake arm " line has arrived on standard
    // error, which is what sets _up. A started process alone is not enough.
    bool start()
    {
        _process.setProgram(QStringLiteral(QUILLMOOR_FAKE_ARM));
        _process.setArguments({QStringLiteral("--host"), testHost().toString(), QStringLiteral("--serial"), handEyeArmSerial,
                               QStringLiteral("--camera"), QStringLiteral("--calibration"),
                               QStringLiteral("--camera-ready-ms"), QStringLiteral("100"),
                               QStringLiteral("--rate"), QStringLiteral("20"), QStringLiteral("--no-announce")});
        // Connected before the process starts, so the line that sets _up is seen however early it
        // comes.
        connect(&_process, &QProcess::readyReadStandardError, this, [this] { readLines(); });
        _process.start();
        return _process.waitForStarted(testwait::ms(10'000))
               && testwait::until([this] { return _up; }, 20'000);
    }

    // After freeze() the process is stopped and would not act on the terminate request until it
    // runs again, so SIGCONT goes first. A process that still has not ended after the wait is
    // killed.
    ~ArmProcess() override
    {
        // A process that is not running has the id 0, and kill() with 0 would signal the test's
        // own process group.
        if (_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(_process.processId()), SIGCONT);
            _process.terminate();
            if (!_process.waitForFinished(testwait::ms(5000))) {
                _process.kill();
                _process.waitForFinished(testwait::ms(5000));
            }
        }
    }

    // The arm stops answering: its sockets stay open, nothing is read.
    void freeze() { ::kill(pid_t(_process.processId()), SIGSTOP); }

    QStringList lines() const { return _lines; }

private:
    // A read can end in the middle of a line. The unfinished tail stays in _pending and is
    // completed by the next read, so a line is matched only once its newline is there.
    void readLines()
    {
        _pending += _process.readAllStandardError();
        qsizetype end;
        while ((end = _pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(_pending.left(end));
            _pending.remove(0, end + 1);
            // This line only reports that the program is up. It is not added to the log, so no
            // golden contains it.
            if (line.startsWith(QLatin1String("fake arm "))) {
                _up = true;
            } else if (line.startsWith(QLatin1String("control: ")) || line.startsWith(QLatin1String("command: "))) {
                // Takes everything after the first space, later spaces included: "control: {"a":
                // 1}" becomes {"a": 1}.
                _lines << line.section(QLatin1Char(' '), 1);
            } else if (line.startsWith(QLatin1String("calibration: POST ")) && !line.endsWith(QLatin1String("heartbeat"))) {
                // Fields are counted from 0, so field 2 onwards is what follows "calibration: POST
                // ": a path /x is logged as {"post":"/x"}.
                _lines << QStringLiteral(R"({"post":"%1"})").arg(line.section(QLatin1Char(' '), 2));
            }
        }
    }

    QProcess _process;
    QByteArray _pending;
    QStringList _lines;
    bool _up = false;
};

QString goldenPath(const QString& name)
{
    return QStringLiteral(QUILLMOOR_HAND_EYE_GOLDENS "/") + name;
}

// Empty parts are skipped, so the newline that writeGolden puts at the end adds no extra entry. A
// file that cannot be opened gives a single line naming it, which makes the comparison fail with
// the name in its message.
QStringList goldenLines(const QString& name)
{
    QFile file(goldenPath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("<missing %1>").arg(name)};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// QUILLMOOR_WRITE_GOLDENS=1 rewrites a golden from the run (then read it before committing).
void writeGolden(const QString& name, const QStringList& lines)
{
    QFile file(goldenPath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
}

// Travels through the test table as an int, and wayOut() casts it back.
enum class WayOut { exitFlow, back, shellCommand, statusBarArmUnreachable, windowClose };
}  // namespace

class TestHandEyeWaysOut : public QObject {
    Q_OBJECT
private slots:
    void wayOut_data()
    {
        QTest::addColumn<int>("way");
        QTest::addColumn<bool>("miniWindow");
        QTest::addColumn<QString>("golden");
        QTest::newRow("exit flow, mini window on") << int(WayOut::exitFlow) << true << "exit_mini_window.jsonl";
        QTest::newRow("back") << int(WayOut::back) << false << "back.jsonl";
        QTest::newRow("shell disconnect command") << int(WayOut::shellCommand) << false << "shell_disconnect.jsonl";
        QTest::newRow("status-bar disconnect, arm unreachable")
            << int(WayOut::statusBarArmUnreachable) << false << "status_bar_unreachable.jsonl";
        QTest::newRow("window close") << int(WayOut::windowClose) << false << "window_close.jsonl";
    }

    void wayOut()
    {
        QFETCH(int, way);
        QFETCH(bool, miniWindow);
        QFETCH(QString, golden);

        // Declared first and so destroyed last: the arm process is still there while the page, the
        // shell and the scope are torn down. The window likewise outlives the scope that reaches
        // it through the registry.
        ArmProcess arm;
        QVERIFY(arm.start());
        QTemporaryDir dir;
        HostServiceRegistry platform;
        FakeWindow window;
        platform.windowControl = &window;
        ProviderScope scope(&platform);
        scope.set(settingsDirProvider, dir.path());
        scope.set(handEyeCalibrationTimingsProvider, patientHandEyeTimings());

        const QMap<QString, QString> config{{QStringLiteral("ip"), testHost().toString()},
                                            {QStringLiteral("ws_port"), QStringLiteral("8889")},
                                            {QStringLiteral("serial"), handEyeArmSerial}};
        RobotCommunicatorPtr link = runTask(createCommunicator(config, true));
        QTRY_VERIFY(link->isOpen());
        // Filled only once the link is open, and before the shell and the page are built, so both
        // start from a connected robot.
        setConnectedCells(scope, link, config);

        MyAppState shell;
        DialogAnswerer dialogs(*shell.navigator());
        QSignalSpy snacks(shell.navigator(), &AppNavigator::snackBarRequested);
        // The floating window watches the app-wide preview, as the shell's slot does.
        CellSubscription preview = scope.listen(cameraPreviewControllerProvider, this, [] {});
        // The preview has to be running before the page opens. The exit case later requires it to
        // be running again once the page has been popped.
        if (miniWindow) {
            scope.get(cameraPreviewOverlayProvider).show();
            QTRY_VERIFY_WITH_TIMEOUT(scope.get(cameraPreviewControllerProvider).previewRunning(), 10'000);
        }

        // The page opened from the function centre, shown, the calibration ready.
        shell.navigator()->push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/HandEyeCalibrationScreen.qml")));
        // Made after the push and before the page exists, so it counts every pop the way out
        // causes.
        QSignalSpy popped(shell.navigator(), &AppNavigator::routesPopped);
        // Held by pointer because each case decides when the page is destroyed, and that moment is
        // part of the way out being tested.
        auto page = std::make_unique<HandEyeCalibrationScreenState>();
        page->setNavigator(shell.navigator());
        page->pageShown();
        QTRY_COMPARE_WITH_TIMEOUT(page->phase(), int(Phase::runtimeReady), 10'000);

        // Returns after one whole wait of ms without a new line. Starting from -1 forces at least
        // one wait: with 4 lines logged it waits, finds 6, waits again, and stops if there are
        // still 6. The wait runs the event loop, which lets readLines() take in new output.
        const auto settled = [&arm](int ms) {
            // Nothing more reaches the arm for a while.
            int seen = -1;
            while (seen != int(arm.lines().size())) {
                seen = int(arm.lines().size());
                QTest::qWait(ms);
            }
        };
        switch (WayOut(way)) {
        case WayOut::exitFlow:
            // The answer is queued before the call that brings up the question.
            dialogs.answerNext(DialogPurpose::confirm, true);
            page->exitCalibration();
            QTRY_COMPARE_WITH_TIMEOUT(popped.size(), 1, 10'000);
            QTRY_VERIFY_WITH_TIMEOUT(scope.get(cameraPreviewControllerProvider).previewRunning(), 10'000);
            // Destroyed only after the pop and the preview have been seen, so the exit flow runs
            // to its end on a living page.
            page.reset();
            break;
        case WayOut::back:
            // Destroying the page is the whole step: no exitCalibration() call and no queued
            // answer. What the arm still receives comes from the teardown.
            page.reset();
            break;
        case WayOut::shellCommand:
            // The command is put in a cell rather than called on the shell, and the emptied robot
            // selection shows that the disconnect got through.
            scope.set(appShellCommandProvider, std::optional(AppShellCommand::disconnectRobot));
            QTRY_VERIFY_WITH_TIMEOUT(!scope.read(selectedRobotProvider).has_value(), 20'000);
            // The page left on the loss of the arm; its close does not shut down a second time.
            QCOMPARE(popped.size(), 1);
            QTRY_COMPARE_WITH_TIMEOUT(snacks.size(), 1, 10'000);
            // The text says that the connection was closed safely. The unreachable-arm case
            // expects a different one.
            QCOMPARE(snacks.at(0).at(0).toString(), QStringLiteral("已安全断开连接"));
            page.reset();
            break;
        case WayOut::statusBarArmUnreachable: {
            // The status bar is covered by the page: the operator leaves it first, and disconnects
            // while the shutdown that leaving started is still on its way to an arm that no longer
            // answers. Every step gives up within its bound and the cells are reset.
            settled(200);
            // The reference is reached through the page, so it is used only before page.reset().
            // The shorter waits must also be in place by then, because the reset starts the
            // shutdown that uses them.
            HandEyeCalibrationService& service = page->controller()->service();
            service.timings.httpWait = service.timings.bridgeOpenWait = service.timings.controlReplyWait = expiringWait;
            // A copy with only the connect wait changed. The other link timings stay as the
            // service had them.
            LinkTimings frozenLink = service.timings.link;
            frozenLink.connectWait = expiringWait;
            service.controlLinkFactory = camera_runtime::defaultControlLinkFactory(frozenLink);
            // From here on the arm logs nothing, so this golden holds only what arrived before the
            // freeze. The settled() call above lets the page's earlier traffic get into the log
            // first.
            arm.freeze();
            page.reset();
            // Follows the reset with no wait between them, so the event loop has no turn here in
            // which the shutdown could finish first.
            shell.disconnectRobot();
            QTRY_VERIFY_WITH_TIMEOUT(!scope.read(selectedRobotProvider).has_value(), 30'000);
            QVERIFY(!scope.read(communicatorProvider));
            QTRY_COMPARE_WITH_TIMEOUT(snacks.size(), 1, 10'000);
            // The text says that something went wrong while disconnecting. The cells are cleared
            // all the same, as checked above.
            QCOMPARE(snacks.at(0).at(0).toString(), QStringLiteral("断开连接过程中出现问题"));
            break;
        }
        case WayOut::windowClose:
            dialogs.answerNext(DialogPurpose::confirm, true);
            // Stands in for the user's close button: the signal comes from the fake window, and
            // the queued answer confirms the question.
            emit window.closeRequested();
            QTRY_COMPARE_WITH_TIMEOUT(window.calls, (QStringList{QStringLiteral("hide"), QStringLiteral("destroy")}),
                                      20'000);
            page.reset();
            break;
        }
        // A stopped arm adds no lines, so silence in its log would show nothing. A fixed wait
        // gives the remaining work on this side its time.
        if (WayOut(way) != WayOut::statusBarArmUnreachable) {
            settled(600);
        } else {
            QTest::qWait(600);
        }
        const QStringList lines = arm.lines();
        // Written before the comparison, so a rewriting run is compared with the file it has just
        // produced.
        if (qEnvironmentVariableIsSet("QUILLMOOR_WRITE_GOLDENS")) {
            writeGolden(golden, lines);
        }
        QCOMPARE(lines, goldenLines(golden));
        preview.release();
        // Closes the link when the way out left it in its cell. The unreachable-arm case has
        // already checked that the cell is empty, so it skips this.
        if (RobotCommunicatorPtr left = scope.read(communicatorProvider)) {
            runTask(left->dispose());
        }
    }
};

QUILLMOOR_TEST_MAIN(TestHandEyeWaysOut)
#include "test_hand_eye_ways_out.moc"
