// The hand-eye page: its texts, body states and layout widths offscreen, and the ways out
// against the fake arm's calibration runtime (exit flow, cancelled exit, close by back, arm lost).
#include "hand_eye_fixture.h"
#include "providers/camera_preview_provider.h"
#include "providers/hand_eye_calibration_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "screens/hand_eye_calibration_screen.h"
#include "support/dialog_answerer.h"
#include "support/calibration_arm.h"
#include "support/fake_arm.h"
#include "support/fake_arm_calibration.h"
#include "support/fake_arm_camera.h"
#include "support/qml_test_host.h"
#include "support/reachability.h"
#include "support/real_input.h"
#include "support/quick_items.h"
#include "support/shell_pages.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
using Phase = CalibrationUiPhase;
SelectedRobot robot(const QString& cameraMode = {}, const QString& remoteName = {})
{
    SelectedRobot r{{QStringLiteral("ip"), testHost().toString()}, {QStringLiteral("serial"), handEyeArmSerial}};
    if (!cameraMode.isEmpty()) {
        r.insert(QStringLiteral("camera_connection_mode"), cameraMode);
    }
    if (!remoteName.isEmpty()) {
        r.insert(QStringLiteral("remote_display_name"), remoteName);
    }
    return r;
}

QCoro::Task<void> failRecovery()
{
    throw std::runtime_error("相机预览恢复失败");
    co_return;
}

QCoro::Task<void> succeedRecovery()
{
    co_return;
}

const QStringList wayOut{QStringLiteral("POST /api/calibration/session/close"),
                         QStringLiteral(R"({"type":"enable_hold_current"})"),
                         QStringLiteral(R"({"type":"stop_calibration_runtime","sn":"DEMO01"})")};
}  // namespace

class TestHandEyePage : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeArm> _arm;
    std::unique_ptr<FakeArmCamera> _camera;
    std::unique_ptr<FakeArmCalibration> _calibration;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<ProviderScope> _scope;

private slots:
    void init()
    {
        CalibrationArm fakes;
        QVERIFY(fakes.start(handEyeArmSerial, 100));
        _arm = std::move(fakes.arm);
        _camera = std::move(fakes.camera);
        _calibration = std::move(fakes.calibration);
        _dir = std::make_unique<QTemporaryDir>();
        _scope = std::make_unique<ProviderScope>();
        _scope->set(settingsDirProvider, _dir->path());
        _scope->set(handEyeCalibrationTimingsProvider, patientHandEyeTimings());
    }

    void cleanup()
    {
        // A closed page's shutdown runs on after the test: let it reach this test's arm, so that
        // its stop never lands on the next test's runtime.
        QTRY_VERIFY_WITH_TIMEOUT(_calibration->runtime() == FakeArmCalibration::Runtime::off
                                     && _arm->openControlClients() == 0,
                                 10000);
        QTest::qWait(300);
        _scope.reset();
        _calibration.reset();
        _camera.reset();
        _arm.reset();
    }

    void texts()
    {
        Matrix4x4 m{};
        m[0] = {0.5, -1.25, 0, 123.456789};
        QCOMPARE(HandEyeCalibrationScreenState::formatMatrix(m).split(QLatin1Char('\n')).at(0),
                 QStringLiteral("    0.500000    -1.250000     0.000000   123.456789"));
        QCOMPARE(HandEyeCalibrationScreenState::boardLabel({"b", 7, 5}, 0), QStringLiteral("标定板 1 (7x5)"));
        QCOMPARE(HandEyeCalibrationScreenState::profileLabel({"p", "c", std::nullopt}, 0), QStringLiteral("推荐参数"));
        QCOMPARE(HandEyeCalibrationScreenState::profileLabel({"p", "c", std::nullopt}, 2), QStringLiteral("参数方案 3"));
        QCOMPARE(HandEyeCalibrationScreenState::profileLabel({"p", "c", QStringLiteral(" 出厂 ")}, 2), QStringLiteral("出厂"));
        HandEyeCalibrationViewState s;
        s = s.copyWith({.phase = Phase::resultReady});
        QCOMPARE(HandEyeCalibrationScreenState::phaseLabelOf(s), QStringLiteral("可开始"));
        s = s.copyWith({.runtimeStatus = CalibrationRuntimeStatus{"ready", true, {}, {}, {}}});
        QCOMPARE(HandEyeCalibrationScreenState::phaseLabelOf(s), QStringLiteral("结果已生成"));
    }

    void bodyStates()
    {
        {
            HandEyeCalibrationScreenState page;
            QCOMPARE(page.bodyState(), 0);
            QVERIFY(!page.controller());
            QVERIFY(!page.previewLoopRunning());
        }
        _scope->set(selectedRobotProvider, robot(QStringLiteral("disconnected")));
        {
            HandEyeCalibrationScreenState page;
            QCOMPARE(page.bodyState(), 1);
            QVERIFY(page.controller());
            QVERIFY(!page.previewLoopRunning());
            // initialize still runs after the first frame, and closing the page shuts it down.
            page.pageShown();
            QTRY_COMPARE_WITH_TIMEOUT(page.phase(), int(Phase::runtimeReady), 5000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(_arm->controlRequests(QStringLiteral("stop_calibration_runtime")).size(), 1, 5000);
        QTRY_COMPARE(_calibration->runtime(), FakeArmCalibration::Runtime::off);
        _scope->set(selectedRobotProvider, robot(QString(), handEyeArmSerial));
        HandEyeCalibrationScreenState page;
        QCOMPARE(page.bodyState(), 2);
        QVERIFY(page.previewLoopRunning());
        QVERIFY(!page.showSerialChip());
        QCOMPARE(page.metricChips().last().toMap().value("value").toString(), QStringLiteral("自动检测"));
    }

    // The page in QML at the widths where its sections change from stacked to side by side.
    void layoutWidths_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("workflowColumns");
        QTest::addColumn<int>("paneColumns");
        QTest::newRow("1039") << 1039 << 1 << 1;
        QTest::newRow("1040") << 1040 << 2 << 1;
        QTest::newRow("1179") << 1179 << 2 << 1;
        QTest::newRow("1180") << 1180 << 2 << 2;
    }

    void layoutWidths()
    {
        QFETCH(int, width);
        QFETCH(int, workflowColumns);
        QFETCH(int, paneColumns);
        _scope->set(selectedRobotProvider, robot(QStringLiteral("connected"), QStringLiteral("工位一号")));
        QmlTestHost host;
        const QByteArray qml = QStringLiteral(R"(
            import QtQuick
            import Quillmoor
            Window { width: %1; height: 900; HandEyeCalibrationScreen { anchors.fill: parent } }
        )").arg(width).toUtf8();
        QQuickWindow* window = host.loadWindow(qml);
        QVERIFY(window);
        QVERIFY(host.show());
        QCOMPARE(host.item(QStringLiteral("calibrationBody"))->width(), qreal(width));
        QCOMPARE(host.item(QStringLiteral("previewAndWorkflow"))->property("columns").toInt(), workflowColumns);
        QCOMPARE(host.item(QStringLiteral("samplePanes"))->property("columns").toInt(), paneColumns);
        QVERIFY(host.item(QStringLiteral("serialChip"))->property("visible").toBool());
        QCOMPARE(host.item(QStringLiteral("deviceChip"))->property("value").toString(), QStringLiteral("工位一号"));
        QCOMPARE(host.item(QStringLiteral("metric_相机模式"))->property("value").toString(), QStringLiteral("已连接相机"));
        QCOMPARE(host.item(QStringLiteral("previewBadge"))->property("text").toString(), QStringLiteral("等待实时画面"));
    }

    // The workflow's buttons and note along the road, drawn: "开始标定" always shows (enabled only
    // when a session can start), "重新标定" beside it, never over it, once a result is held; the
    // note's box holds all its lines.
    void workflowRow()
    {
        _scope->set(selectedRobotProvider, robot());
        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(R"(
            import QtQuick
            import Quillmoor
            Window { width: 1200; height: 900; HandEyeCalibrationScreen { anchors.fill: parent } }
        )");
        QVERIFY(window);
        QVERIFY(host.show());
        auto* page = host.find<HandEyeCalibrationScreenState>();
        QVERIFY(page);
        // The page's own first load shows no pull-to-refresh spinner over its cards.
        QQuickItem* pull = host.item(QStringLiteral("pullToRefresh"));
        QVERIFY(pull);
        bool spinnerWhileStarting = pull->isVisible();
        QObject pullWatch;
        connect(page, &HandEyeCalibrationScreenState::changed, &pullWatch,
                [&] { spinnerWhileStarting = spinnerWhileStarting || pull->isVisible(); });
        QQuickItem* start = host.item(QStringLiteral("startSessionButton"));
        QQuickItem* restart = host.item(QStringLiteral("restartButton"));
        QQuickItem* note = host.item(QStringLiteral("workflowNote"));
        QVERIFY(start && restart && note);
        const auto noteHoldsText = [note] { return note->height() >= note->implicitHeight(); };
        const auto side = [&] {
            return start->isVisible() && restart->isVisible()
                   && restart->mapToScene({0, 0}).x() >= start->mapToScene({start->width(), 0}).x();
        };
        QTRY_COMPARE_WITH_TIMEOUT(page->phase(), int(Phase::runtimeReady), 5000);
        QVERIFY(!spinnerWhileStarting);
        // A chip without an icon keeps no room for one.
        for (QQuickItem* chip : itemsNamed(host.root(), QStringLiteral("deviceChip"))) {
            QQuickItem* icon = chip->childItems().value(0)->childItems().value(0);
            QVERIFY(icon && !icon->isVisible());
        }
        QTRY_VERIFY(start->isVisible() && start->isEnabled() && !restart->isVisible());
        QTRY_VERIFY(noteHoldsText());
        // The runtime's preview frames reach the picture.
        QQuickItem* frame = host.item(QStringLiteral("previewFrame"));
        QVERIFY(frame);
        QTRY_VERIFY_WITH_TIMEOUT(frame->property("hasPicture").toBool(), 5000);
        // While the session starts, the button's spinner stands where its play icon was.
        QQuickItem* spinner = itemsNamed(start, QStringLiteral("buttonSpinner")).value(0);
        QQuickItem* icon = itemsNamed(start, QStringLiteral("buttonIcon")).value(0);
        QVERIFY(spinner && icon);
        QVERIFY(!spinner->isVisible() && icon->isVisible());
        bool spinnerInPlace = false;
        QObject startWatch;
        connect(page, &HandEyeCalibrationScreenState::changed, &startWatch, [&] {
            if (page->phase() == int(Phase::startingSession)) {
                spinnerInPlace = spinnerInPlace || (spinner->isVisible() && !icon->isVisible());
            }
        });
        page->startSession();
        QTRY_COMPARE_WITH_TIMEOUT(page->phase(), int(Phase::sessionActive), 5000);
        QVERIFY(spinnerInPlace);
        QVERIFY(!spinner->isVisible() && icon->isVisible());
        QTRY_COMPARE(_calibration->openEventClients(), 1);
        _calibration->takeSample(true);
        QTRY_COMPARE(page->acceptedCount(), 1);
        QVERIFY(start->isVisible() && !start->isEnabled());
        // The runtime's "result_ready" after the solve makes the controller read the result
        // again; that read must land before the apply, or its text lands on top of the apply's.
        int resultLandings = 0;
        QObject landingsWatch;  // the controller outlives this test
        connect(page->controller(), &CellBase::changed, &landingsWatch, [&] {
            resultLandings += page->controller()->value().feedbackMessage == QStringLiteral("标定结果已生成") ? 1 : 0;
        });
        // While the result is computed, the button shows a turning spinner, not a still glyph.
        QQuickItem* solveSpinner = itemsNamed(host.item(QStringLiteral("solveButton")), QStringLiteral("buttonSpinner")).value(0);
        QVERIFY(solveSpinner);
        bool spunWhileSolving = false;
        QObject solveWatch;
        connect(page, &HandEyeCalibrationScreenState::changed, &solveWatch, [&] {
            if (page->phase() == int(Phase::solving)) {
                spunWhileSolving = spunWhileSolving || solveSpinner->isVisible();
            }
        });
        page->solve();
        QTRY_COMPARE_WITH_TIMEOUT(page->phase(), int(Phase::resultReady), 5000);
        QVERIFY(spunWhileSolving);
        QVERIFY(!solveSpinner->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(resultLandings, 2, 5000);
        QTRY_VERIFY(side());
        QVERIFY(!start->isEnabled());
        page->applyResult();
        QTRY_COMPARE_WITH_TIMEOUT(page->feedbackMessage(), QStringLiteral("新的标定结果已生效"), 5000);
        QTRY_VERIFY(side());
        QVERIFY(noteHoldsText());
        page->restartCalibration();
        QTRY_COMPARE_WITH_TIMEOUT(page->phase(), int(Phase::runtimeReady), 5000);
        QTRY_VERIFY(start->isVisible() && start->isEnabled() && !restart->isVisible());
    }

    // In the station's window, as the operator drives it: ready, six samples (one refused), the
    // solved result. Every sample card in its own row under the heading, the result lines and
    // the matrix one below the other, the buttons inside their card, at every station size.
    void samplesAndResultInShell_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1200x800") << QSize(1200, 800);
        QTest::newRow("1500x940") << QSize(1500, 940);
    }
    void samplesAndResultInShell()
    {
        QFETCH(QSize, size);
        _scope->set(selectedRobotProvider, robot());
        _scope->set(connectionStatusProvider, QStringLiteral("已连接"));
        QmlTestHost host;
        QQuickWindow* window = shellpages::showMain(host, size);
        QVERIFY(window);
        QQuickItem* screen = shellpages::pushScreen(host, QStringLiteral("HandEyeCalibrationScreen.qml"));
        QVERIFY(screen);
        auto* page = screen->property("pageState").value<HandEyeCalibrationScreenState*>();
        QVERIFY(page);
        QTRY_COMPARE_WITH_TIMEOUT(page->phase(), int(Phase::runtimeReady), 5000);
        reachability::settle(window);
        VERIFY_REACHABLE(window);

        page->startSession();
        QTRY_COMPARE_WITH_TIMEOUT(page->phase(), int(Phase::sessionActive), 5000);
        QTRY_COMPARE(_calibration->openEventClients(), 1);
        for (int sample = 0; sample < 6; ++sample) {
            _calibration->takeSample(sample != 3, sample != 3 ? QStringList() : QStringList{QStringLiteral("blur")});
            QTRY_COMPARE(page->acceptedCount() + page->rejectedCount(), sample + 1);
        }
        QTRY_COMPARE(host.items(QStringLiteral("sampleCard")).size(), 6);
        reachability::settle(window);
        VERIFY_REACHABLE_AS_SHOWN(window);
        VERIFY_REACHABLE(window);

        page->solve();
        QTRY_COMPARE_WITH_TIMEOUT(page->phase(), int(Phase::resultReady), 5000);
        QTRY_VERIFY(host.item(QStringLiteral("matrixText")) && host.item(QStringLiteral("matrixText"))->isVisible());
        reachability::settle(window);
        VERIFY_REACHABLE_AS_SHOWN(window);
        VERIFY_REACHABLE(window);

        // The display brightness, dragged down in ten moves: the picture darkens, the arm and
        // the runtime hear nothing of it.
        ArmLog log(*_arm, *_calibration);
        QQuickItem* brightness = host.item(QStringLiteral("brightnessSlider"));
        QVERIFY(brightness);
        reachability::showInView(brightness);
        realinput::dragSlider(window, brightness, 10, -0.6);
        QTRY_VERIFY(page->brightness() <= 0.75);
        QVERIFY(page->brightness() >= 0.55);
        QCOMPARE(log.lines, QStringList());
    }

    // Exit confirmed: close -> hold -> stop, then the preview comes back, then the page leaves;
    // the page's close after that does not shut down again.
    void exitFlow()
    {
        _scope->set(selectedRobotProvider, robot());
        AppNavigator navigator;
        DialogAnswerer dialogs(navigator);
        navigator.push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/HandEyeCalibrationScreen.qml")));
        QSignalSpy popped(&navigator, &AppNavigator::routesPopped);
        ArmLog log(*_arm, *_calibration);
        auto page = std::make_unique<HandEyeCalibrationScreenState>();
        page->setNavigator(&navigator);
        page->pageShown();
        QTRY_COMPARE_WITH_TIMEOUT(page->phase(), int(Phase::runtimeReady), 5000);
        QTRY_VERIFY(page->hasFrame());
        QCOMPARE(page->placeholderText(), QStringLiteral("准备完成。\n请选择相机和标定板后开始采样。"));
        // Cancelled: nothing changes, the preview goes on.
        dialogs.answerNext(DialogPurpose::confirm, false);
        page->exitCalibration();
        QTRY_COMPARE(dialogs.count(), 1);
        QTest::qWait(100);
        QVERIFY(page->previewLoopRunning());
        QVERIFY(!page->exiting());
        QCOMPARE(popped.size(), 0);
        // Confirmed.
        log.lines.clear();
        dialogs.answerNext(DialogPurpose::confirm, true);
        page->exitCalibration();
        QTRY_COMPARE_WITH_TIMEOUT(popped.size(), 1, 8000);
        QVERIFY(!page->previewLoopRunning());
        QCOMPARE(log.lines.mid(0, 3), wayOut);
        page.reset();
        QTest::qWait(400);
        QCOMPARE(log.lines.count(wayOut.at(0)), 1);
        QCOMPARE(log.lines.count(wayOut.at(1)), 1);
        QCOMPARE(log.lines.count(wayOut.at(2)), 1);
    }

    // Exit with a failing preview recovery: the red snack bar with the failure's message, the
    // page stays with its preview stopped, and a second exit runs the whole flow again.
    void failingRecovery()
    {
        _scope->set(selectedRobotProvider, robot());
        int recoveries = 0;
        _scope->set(calibrationExitRecoveryProvider, CalibrationExitRecovery([&recoveries](ProviderScope&) {
                        return ++recoveries == 1 ? failRecovery() : succeedRecovery();
                    }));
        AppNavigator navigator;
        DialogAnswerer dialogs(navigator);
        navigator.push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/HandEyeCalibrationScreen.qml")));
        QSignalSpy popped(&navigator, &AppNavigator::routesPopped);
        QSignalSpy snacks(&navigator, &AppNavigator::snackBarRequested);
        auto page = std::make_unique<HandEyeCalibrationScreenState>();
        page->setNavigator(&navigator);
        page->pageShown();
        QTRY_COMPARE_WITH_TIMEOUT(page->phase(), int(Phase::runtimeReady), 5000);
        ArmLog log(*_arm, *_calibration);
        dialogs.answerNext(DialogPurpose::confirm, true);
        page->exitCalibration();
        QTRY_COMPARE_WITH_TIMEOUT(snacks.size(), 1, 8000);
        QCOMPARE(snacks.at(0).at(0).toString(), QStringLiteral("退出标定失败：相机预览恢复失败"));
        QCOMPARE(snacks.at(0).at(2).value<NoticeKind>(), NoticeKind::error);
        QCOMPARE(log.lines, wayOut);
        QVERIFY(!page->exiting());
        QVERIFY(!page->previewLoopRunning());
        QTest::qWait(100);
        QCOMPARE(popped.size(), 0);
        // The second exit: asked again, shut down again, recovered, gone.
        dialogs.answerNext(DialogPurpose::confirm, true);
        page->exitCalibration();
        QTRY_COMPARE_WITH_TIMEOUT(popped.size(), 1, 8000);
        QCOMPARE(dialogs.count(), 2);
        QCOMPARE(recoveries, 2);
        // The runtime stopped the first time, so nothing listens for the close any more; hold
        // and stop are sent again.
        QCOMPARE(log.lines, wayOut + wayOut.mid(1));
        QVERIFY(!page->previewLoopRunning());
        page.reset();
        QTest::qWait(300);
        QCOMPARE(log.lines.size(), 5);
    }

    // Leaving by the ordinary back: no question, the shutdown runs from the close and the
    // preview is not brought back.
    void closeByBack()
    {
        _scope->set(selectedRobotProvider, robot());
        ArmLog log(*_arm, *_calibration);
        auto page = std::make_unique<HandEyeCalibrationScreenState>();
        page->pageShown();
        QTRY_COMPARE_WITH_TIMEOUT(page->phase(), int(Phase::runtimeReady), 5000);
        log.lines.clear();
        page.reset();
        QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), 3, 8000);
        QCOMPARE(log.lines, wayOut);
        QVERIFY(!_scope->contains(handEyeCalibrationControllerProvider({testHost().toString(), handEyeArmSerial}).id));
        QTest::qWait(300);
        QCOMPARE(log.lines, wayOut);
    }

    // The arm goes away while the page is open: the controller stops with its texts, the page
    // leaves, and its close runs the shutdown.
    void armLost()
    {
        _scope->set(selectedRobotProvider, robot());
        AppNavigator navigator;
        navigator.push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/HandEyeCalibrationScreen.qml")));
        QSignalSpy popped(&navigator, &AppNavigator::routesPopped);
        auto page = std::make_unique<HandEyeCalibrationScreenState>();
        page->setNavigator(&navigator);
        page->pageShown();
        QTRY_COMPARE_WITH_TIMEOUT(page->phase(), int(Phase::runtimeReady), 5000);
        _scope->set(selectedRobotProvider, std::optional<SelectedRobot>());
        QCOMPARE(page->errorMessage(), QStringLiteral("设备连接已断开，标定已停止"));
        QCOMPARE(page->phaseLabel(), QStringLiteral("暂不可用"));
        QCOMPARE(popped.size(), 1);
        ArmLog log(*_arm, *_calibration);
        page.reset();
        QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), 3, 8000);
        QCOMPARE(log.lines, wayOut);
    }
};

QUILLMOOR_TEST_MAIN(TestHandEyePage)
#include "test_hand_eye_page.moc"
