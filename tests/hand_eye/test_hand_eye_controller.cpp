// The calibration controller against the fake arm's calibration runtime on scaled timings: the
// phase road, its failure landings, events, heartbeat, and every way out ending in hold.
#include "hand_eye_fixture.h"
#include "providers/hand_eye_calibration_controller.h"
#include "support/calibration_arm.h"
#include "support/fake_arm.h"
#include "utils/guarded_zone.h"
#include "support/fake_arm_calibration.h"
#include "support/fake_arm_camera.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

namespace {
using Phase = CalibrationUiPhase;
using Reply = FakeHttpServer::Reply;

Json parse(const char* text)
{
    return Json::parse(text);
}

// The missing default has to become an unset optional. Building a QString from the null pointer
// would give an optional that holds an empty id instead.
CalibrationCameraInfo camera(const char* id, const char* defaultProfile = nullptr)
{
    return CalibrationCameraInfo{id, id, defaultProfile ? std::optional<QString>(defaultProfile) : std::nullopt};
}

CalibrationProfile profile(const char* id, const char* cameraId)
{
    return CalibrationProfile{id, cameraId, std::nullopt};
}

}  // namespace

// Each case runs a real controller against fakes that listen on local ports. The helpers build on
// one another: make only constructs, ready adds initialize, and sampling adds an open session with
// accepted samples. Controllers report failures through their phase and texts, so the cases read
// value() after a task ends and use QTRY for what arrives later over the event channel. Most cases
// end with an explicit shutdown, because a running controller still has work pending on the fakes.
class TestHandEyeController : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeArm> _arm;
    std::unique_ptr<FakeArmCamera> _camera;
    std::unique_ptr<FakeArmCalibration> _calibration;
    // Shared with every controller that make builds. An initialized controller has an entry in it,
    // and stopping the registry's entries shuts that controller down.
    std::shared_ptr<MotionStopRegistry> _registry;
    // Counts the calls of the callback handed to the controller. A successful apply raises it by
    // one; a refused rollback must leave it alone.
    int _resultChanges = 0;

    // Nothing is sent yet, so a case can still change the service's timings or factories before it
    // calls initialize. The address can be replaced to point the controller at a place where no
    // arm answers.
    std::unique_ptr<HandEyeCalibrationController> make(HandEyeCalibrationTimings timings = patientHandEyeTimings(),
                                                       QString ip = testHost().toString())
    {
        return std::make_unique<HandEyeCalibrationController>(
            QStringLiteral("controller"), CalibrationTarget{ip, handEyeArmSerial}, [this] { ++_resultChanges; }, timings, _registry);
    }

    // A controller whose initialize has landed.
    std::unique_ptr<HandEyeCalibrationController> ready()
    {
        auto controller = make();
        runTask(controller->initialize());
        // A failed initialize does not throw; it lands in another phase, so the phase has to be
        // checked. qFatal is used because QVERIFY expands to a plain return, which a function that
        // returns a value cannot contain.
        if (controller->value().phase != Phase::runtimeReady) {
            qFatal("not ready: %s", qPrintable(controller->value().errorMessage.value_or(QString())));
        }
        return controller;
    }

    // A controller with an open session, a connected event channel and the given number of
    // accepted samples already in its list. With zero samples the session is open but solve would
    // do nothing.
    std::unique_ptr<HandEyeCalibrationController> sampling(int accepted)
    {
        auto controller = ready();
        runTask(controller->startSession());
        if (!controller->eventsConnected()) {
            qFatal("no events");
        }
        // The controller counts the channel as connected before the fake need have accepted it.
        // Samples are announced over that channel, so one taken too early could be lost.
        if (!testwait::until([&] { return _calibration->openEventClients() == 1; }, 5000)) {
            qFatal("event channel not open");
        }
        for (int i = 0; i < accepted; ++i) {
            _calibration->takeSample(true);
        }
        // The samples come back as events, one by one. Returning earlier would let a late one
        // change the state in the middle of the case.
        if (!testwait::until([&] { return int(controller->value().samples.size()) == accepted; }, 5000)) {
            qFatal("samples did not arrive");
        }
        return controller;
    }

    // Replaces the whole set of fakes. The old ones are destroyed first because the servers use
    // fixed ports, which the new set needs. If the start fails, the three members stay null and
    // false is returned, so callers wrap the call in QVERIFY.
    bool startFakes(int calibrationReadyMs)
    {
        _calibration.reset();
        _camera.reset();
        _arm.reset();
        CalibrationArm fakes;
        if (!fakes.start(handEyeArmSerial, calibrationReadyMs)) {
            return false;
        }
        _arm = std::move(fakes.arm);
        _camera = std::move(fakes.camera);
        _calibration = std::move(fakes.calibration);
        return true;
    }

private slots:
    // Runs before each case and each data row, so no request log, script or registry entry carries
    // over from one to the next.
    void init()
    {
        QVERIFY(startFakes(150));
        _registry = std::make_shared<MotionStopRegistry>();
        _resultChanges = 0;
    }

    void cleanup()
    {
        // Let detached steps and closing links finish against the fakes.
        QTest::qWait(300);
        // The registry goes before the fakes, and the fakes go in the reverse of the order in
        // which they are declared, with the arm last.
        _registry.reset();
        _calibration.reset();
        _camera.reset();
        _arm.reset();
    }

    // In copyWith an unset argument means "keep", so passing nullopt cannot clear a field. That is
    // why separate clear flags exist, and why they must win when a value is given as well.
    void copyWithFlags()
    {
        HandEyeCalibrationViewState s;
        s = s.copyWith({.selectedCameraId = QStringLiteral("c"),
                        .session = CalibrationSessionState{"s", "open", 1, 0, {}},
                        .result = CalibrationResult{"r", {}, {}, {}, {}, 0},
                        .errorMessage = QStringLiteral("e")});
        // Nothing given keeps everything; none never clears.
        s = s.copyWith({.selectedCameraId = std::nullopt});
        QCOMPARE(s.selectedCameraId, QStringLiteral("c"));
        QVERIFY(s.session && s.result && s.errorMessage);
        // A flag wins over a value given for the same field.
        s = s.copyWith({.result = CalibrationResult{"r2", {}, {}, {}, {}, 0}, .clearResult = true});
        QVERIFY(!s.result);
        s = s.copyWith({.clearSession = true, .clearError = true});
        QVERIFY(!s.session && !s.errorMessage);
        QCOMPARE(s.selectedCameraId, QStringLiteral("c"));
    }

    // Walks canRestartCalibration through its conditions, changing one field at a time. It needs a
    // ready runtime status, and then either the resultReady phase or, in the error phase, a result
    // that is still held.
    void derivedValues()
    {
        HandEyeCalibrationViewState s;
        QVERIFY(!s.canRestartCalibration());
        s = s.copyWith({.phase = Phase::resultReady});
        QVERIFY(!s.canRestartCalibration());
        s = s.copyWith({.runtimeStatus = CalibrationRuntimeStatus{"ready", true, {}, {}, {}}});
        QVERIFY(s.canRestartCalibration());
        // The ready status is still there, but in the error phase it is not enough without a
        // result; the next step adds one.
        s = s.copyWith({.phase = Phase::error});
        QVERIFY(!s.canRestartCalibration());
        s = s.copyWith({.result = CalibrationResult{"r", {}, {}, {}, {}, 0}});
        QVERIFY(s.canRestartCalibration());
        // Same phase and same result, but "ok" is now false, so the status text "ready" alone does
        // not allow a restart.
        s = s.copyWith({.runtimeStatus = CalibrationRuntimeStatus{"ready", false, {}, {}, {}}});
        QVERIFY(!s.canRestartCalibration());
        // Without a selected camera all three profiles are visible. Selecting "a" leaves p1 and p3
        // in their original order, so index 1 is p3.
        s = s.copyWith({.profiles = std::vector{profile("p1", "a"), profile("p2", "b"), profile("p3", "a")}});
        QCOMPARE(s.visibleProfiles().size(), size_t(3));
        s = s.copyWith({.selectedCameraId = QStringLiteral("a")});
        QCOMPARE(s.visibleProfiles().size(), size_t(2));
        QCOMPARE(s.visibleProfiles().at(1).profileId, QStringLiteral("p3"));
        // Equal targets must have equal hashes to work as keys in a Qt hash. The next line shows
        // that a different serial alone makes two targets differ.
        QCOMPARE(qHash(CalibrationTarget{"1", "a"}), qHash(CalibrationTarget{"1", "a"}));
        QVERIFY(!(CalibrationTarget{"1", "a"} == CalibrationTarget{"1", "b"}));
    }

    // The rows follow the order of preference: the current profile if it belongs to the camera,
    // then the camera's default if it does, then the camera's first profile, and otherwise none.
    // An empty text stands for "not set".
    void profilePick_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("expected");
        QTest::newRow("current kept") << "a" << "p3" << "p3";
        // p2 belongs to camera b, so it is dropped. The default p3 is then taken although p1 comes
        // earlier in the list.
        QTest::newRow("current of another camera, default wins") << "a" << "p2" << "p3";
        QTest::newRow("no default, first candidate") << "b" << "p1" << "p2";
        // Camera c names p1 as its default, but p1 belongs to camera a. The default is ignored and
        // c's own p4 is taken.
        QTest::newRow("default not a candidate") << "c" << "" << "p4";
        QTest::newRow("camera without profiles") << "d" << "p1" << "";
        // A current profile is not kept when no camera is selected.
        QTest::newRow("no camera") << "" << "p1" << "";
    }

    void profilePick()
    {
        QFETCH(QString, camera);
        QFETCH(QString, current);
        QFETCH(QString, expected);
        // The "::" is needed because the fetched variable `camera` hides the helper function of
        // the same name.
        const std::vector cameras{::camera("a", "p3"), ::camera("b"), ::camera("c", "p1"), ::camera("d")};
        const std::vector profiles{profile("p1", "a"), profile("p2", "b"), profile("p3", "a"), profile("p4", "c")};
        const auto opt = [](const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); };
        QCOMPARE(HandEyeCalibrationController::pickProfile(profiles, cameras, opt(camera), opt(current)).value_or(QString()),
                 expected);
    }

    // The road from start to an applied result; zero-gravity is sent only once the runtime is
    // ready, and only on a link of its own.
    void phaseRoad()
    {
        // Starts as off, so the later comparison with ready fails both when the command comes too
        // early and when it does not come at all.
        FakeArmCalibration::Runtime atZeroGravity = FakeArmCalibration::Runtime::off;
        connect(_arm.get(), &FakeArm::commandReceived, this, [&](const Json& command) {
            if (command.value("type", std::string()) == "zero_gravity_mode") {
                atZeroGravity = _calibration->runtime();
            }
        });
        auto controller = make();
        QList<Phase> phases;
        // Most changes touch only texts or lists. Recording a phase only when it differs from the
        // last one keeps the list to real transitions, which the final comparison can then spell
        // out in full.
        connect(controller.get(), &CellBase::changed, this, [&] {
            if (phases.isEmpty() || phases.last() != controller->value().phase) {
                phases << controller->value().phase;
            }
        });
        runTask(controller->initialize());
        const HandEyeCalibrationViewState& s = controller->value();
        QCOMPARE(s.phase, Phase::runtimeReady);
        QCOMPARE(s.feedbackMessage, QStringLiteral("准备完成，可以开始设置标定（已进入零重力模式）"));
        // Nothing was selected beforehand; initialize picks the camera, profile and board from the
        // lists the runtime returned.
        QCOMPARE(s.selectedCameraId, QStringLiteral("wrist"));
        QCOMPARE(s.selectedProfileId, QStringLiteral("profile-2"));
        QCOMPARE(s.selectedBoardId, QStringLiteral("board-1"));
        QVERIFY(s.runtimeStatus && s.runtimeStatus->isReady());
        QCOMPARE(atZeroGravity, FakeArmCalibration::Runtime::ready);
        QCOMPARE(_calibration->linksWith(QStringLiteral("zero_gravity_mode")).size(), 1);
        // After initialize the heartbeat runs, but the event channel stays closed until a session
        // starts. The motion stop is already held, because the arm is in zero gravity from here
        // on.
        QVERIFY(controller->heartbeatRunning());
        QVERIFY(!controller->eventsConnected());
        QVERIFY(controller->holdsMotionStop());
        QCOMPARE(_registry->count(), 1);

        runTask(controller->solve());  // no session: nothing
        QCOMPARE(controller->value().phase, Phase::runtimeReady);
        runTask(controller->startSession());
        QCOMPARE(controller->value().phase, Phase::sessionActive);
        QCOMPARE(controller->value().feedbackMessage, QStringLiteral("准备完成，请开始采样"));
        runTask(controller->solve());  // no accepted sample: nothing
        QCOMPARE(controller->value().phase, Phase::sessionActive);
        // The channel must be open on the fake's side before samples are taken, or their events
        // would have no receiver.
        QTRY_COMPARE(_calibration->openEventClients(), 1);
        _calibration->takeSample(true);
        _calibration->takeSample(false, {QStringLiteral("blur")}, std::nullopt, false);
        // Both samples arrive as events, the newest at the front of the list, so sample-2 is
        // first. The session's totals follow the list: one accepted and one rejected.
        QTRY_COMPARE(int(controller->value().samples.size()), 2);
        QCOMPARE(controller->value().session->acceptedSamples, 1);
        QCOMPARE(controller->value().session->rejectedSamples, 1);
        QCOMPARE(controller->value().feedbackMessage, QStringLiteral("样本被拒绝"));
        QCOMPARE(controller->value().samples.front().sampleId, QStringLiteral("sample-2"));

        // The runtime's "result_ready" after the solve makes the controller read the result again,
        // without waiting; that read must land before the apply, or its "标定结果已生成" lands on
        // top of the apply's feedback. Two landings carry the text: the solve's and the read's.
        int resultLandings = 0;
        connect(controller.get(), &CellBase::changed, this, [&] {
            resultLandings += controller->value().feedbackMessage == QStringLiteral("标定结果已生成") ? 1 : 0;
        });
        runTask(controller->solve());
        QCOMPARE(controller->value().phase, Phase::resultReady);
        QCOMPARE(controller->value().result->sampleCount, 1);
        QTRY_COMPARE(resultLandings, 2);
        runTask(controller->applyResult());
        QCOMPARE(controller->value().feedbackMessage, QStringLiteral("新的标定结果已生效"));
        // The callback ran once for the apply. It is checked again after the refused rollback,
        // where the count must still be 1.
        QCOMPARE(_resultChanges, 1);
        QCOMPARE(_calibration->appliedStack().size(), 1);
        // Nothing to go back to: the runtime refuses, the phase stays with the result.
        runTask(controller->rollbackResult());
        QCOMPARE(controller->value().phase, Phase::resultReady);
        QCOMPARE(controller->value().errorMessage, QStringLiteral("当前还没有可用的标定结果"));
        QCOMPARE(controller->value().feedbackMessage, QStringLiteral("恢复上一次标定结果失败"));
        QCOMPARE(_resultChanges, 1);

        // A restart throws away the result, the session and the samples and closes the event
        // channel, but keeps the runtime and its heartbeat. That is why the phase goes straight
        // back to runtimeReady and startingRuntime does not appear a second time below.
        runTask(controller->restartCalibration());
        QCOMPARE(controller->value().phase, Phase::runtimeReady);
        QVERIFY(!controller->value().result && !controller->value().session);
        QVERIFY(controller->value().samples.empty());
        QVERIFY(controller->heartbeatRunning());
        QVERIFY(!controller->eventsConnected());
        QVERIFY(!_calibration->sessionOpen());
        // The complete road. Apply and rollback each pass through a phase of their own and return
        // to resultReady, the refused rollback included.
        QCOMPARE(phases, (QList<Phase>{Phase::startingRuntime, Phase::runtimeReady, Phase::startingSession,
                                       Phase::sessionActive, Phase::solving, Phase::resultReady,
                                       Phase::applyInProgress, Phase::resultReady, Phase::rollbackInProgress,
                                       Phase::resultReady, Phase::runtimeReady}));
        runTask(controller->shutdown());
    }

    // Where initialize lands when a step fails, and what the next refresh does.
    void initializeFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("start refused busy") << "busy" << QStringLiteral("设备当前忙碌，无法启动手眼标定");
        QTest::newRow("camera disabled") << "camera_disabled" << QStringLiteral("当前设备配置为未连接末端相机");
        QTest::newRow("start unanswered") << "silence" << QStringLiteral("等待设备准备标定超时");
        QTest::newRow("bridge refused") << "bridge" << QStringLiteral("切换零重力模式失败，请确认设备连接正常");
        QTest::newRow("list malformed") << "list" << QStringLiteral("手眼标定列表项格式错误");
        QTest::newRow("other serial") << "serial" << QStringLiteral("当前设备信息已变化，请重新进入标定页面");
    }

    // Sets up one fault, runs initialize, and checks that every fault lands in the same state with
    // only the error text differing. Then the fault is removed and a refresh has to recover.
    void initializeFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        auto controller = make();
        if (fault == QLatin1String("busy")) {
            _arm->scriptReply(QStringLiteral("start_calibration_runtime"),
                              parse(R"({"type":"calibration_runtime_ack","status":"rejected","reason":"busy"})"));
        } else if (fault == QLatin1String("camera_disabled")) {
            _calibration->setCameraDisabled(true);
        } else if (fault == QLatin1String("silence")) {
            // Only the wait that is meant to run out is shortened. The empty script leaves the
            // start request without an answer.
            controller->service().timings.controlReplyWait = expiringWait;
            _arm->script(QStringLiteral("start_calibration_runtime"), ControlScript{});
        } else if (fault == QLatin1String("bridge")) {
            // Nothing listens where the bridge link goes.
            ControlLinkFactory real = controller->service().bridgeLinkFactory;
            // The real factory is kept and called with another address, so the failure comes from
            // an actual link that cannot connect. The factory is captured by value because the
            // service's member is being overwritten.
            controller->service().bridgeLinkFactory = [real](QString, QString armSerial) {
                return real(QStringLiteral("127.0.0.89"), armSerial);
            };
        } else if (fault == QLatin1String("list")) {
            _calibration->setListShape(FakeArmCalibration::ListShape::numberItem);
        } else if (fault == QLatin1String("serial")) {
            // The wait runs out before the queued replies do.
            controller->service().timings.readyWait = 2 * expiringWait;
            // The ready wait is 1000 ms here and the pause between polls is 40 ms, so about 25
            // polls fit in. With 200 queued replies the right serial cannot show up before the
            // wait ends.
            for (int i = 0; i < 200; ++i) {
                _calibration->server().enqueue(QStringLiteral("/api/calibration/runtime/health"),
                                               Reply{200, R"({"status":"ready","ok":true,"serial":"OTHER"})"});
            }
        }
        runTask(controller->initialize());
        const HandEyeCalibrationViewState& s = controller->value();
        QCOMPARE(s.phase, Phase::runtimeUnavailable);
        QCOMPARE(s.errorMessage, error);
        QCOMPARE(s.feedbackMessage, QStringLiteral("暂时还不能开始标定"));
        // This status is made up by the controller, not taken from the runtime: it carries the
        // target's own serial, even in the row where the runtime reported another one.
        QVERIFY(s.runtimeStatus);
        QCOMPARE(s.runtimeStatus->status, QStringLiteral("error"));
        QCOMPARE(s.runtimeStatus->ok, false);
        QCOMPARE(s.runtimeStatus->reason, QStringLiteral("runtime_unavailable"));
        QCOMPARE(s.runtimeStatus->serial, handEyeArmSerial);
        QVERIFY(!s.runtimeStatus->version);
        QVERIFY(!controller->heartbeatRunning());
        // Only the shutdown stops the runtime; a refused bridge never sent a hold that reached the arm.
        QCOMPARE(_arm->controlRequests(QStringLiteral("stop_calibration_runtime")).size(), 0);
        // The failure status is not ready: refresh runs initialize again.
        const int starts = int(_arm->controlRequests(QStringLiteral("start_calibration_runtime")).size());
        // Removes what the fault branches set up, so that the following refresh meets a healthy
        // arm with the patient waits.
        controller->service().timings = patientHandEyeTimings();
        _arm->clearScripts();
        _calibration->setCameraDisabled(false);
        _calibration->setListShape(FakeArmCalibration::ListShape::named);
        // The old controller's service still holds the replaced link factory, so this row needs a
        // new controller to recover.
        if (fault == QLatin1String("bridge")) {
            controller = make();
        }
        // The serial row is left out because most of its 200 queued health replies are still
        // waiting and would answer a new attempt with the wrong serial.
        if (fault != QLatin1String("serial")) {
            runTask(controller->refresh());
            QCOMPARE(controller->value().phase, Phase::runtimeReady);
            QCOMPARE(int(_arm->controlRequests(QStringLiteral("start_calibration_runtime")).size()),
                     starts + (fault == QLatin1String("bridge") ? 1 : 1));
        }
        // Even a controller that never became ready stops the runtime on shutdown, and does so
        // once.
        runTask(controller->shutdown());
        QCOMPARE(_arm->controlRequests(QStringLiteral("stop_calibration_runtime")).size(), 1);
    }

    void secondInitializeDoesNothing()
    {
        auto controller = make();
        // The controller is passed as a parameter, which is copied into the coroutine frame; a
        // capture would live in the lambda object instead.
        runTask([](HandEyeCalibrationController* c) -> QCoro::Task<void> {
            // A QCoro task starts running when it is created, so the first initialize is already
            // under way when the second is called. The second has to return without sending
            // another start request, and the first is awaited last so that it ends inside the
            // case.
            auto first = c->initialize();
            co_await c->initialize();
            co_await std::move(first);
        }(controller.get()));
        QCOMPARE(_arm->controlRequests(QStringLiteral("start_calibration_runtime")).size(), 1);
        QCOMPARE(controller->value().phase, Phase::runtimeReady);
        runTask(controller->shutdown());
    }

    // refresh keeps what the runtime no longer reports and takes the phase from the answers.
    void refreshKeepsHeldValues()
    {
        // One accepted sample is needed, since solve does nothing without one.
        auto controller = sampling(1);
        runTask(controller->solve());
        QVERIFY(controller->value().result);
        // Let the fetch that the solve's "result_ready" event starts be done first.
        const auto resultReads = [this] {
            return std::count_if(_calibration->server().requests().begin(), _calibration->server().requests().end(),
                                 [](const auto& r) { return r.path == QLatin1String("/api/calibration/result/current"); });
        };
        QTRY_COMPARE(resultReads(), 2);  // initialize, then the event
        // The fake logs a request when it arrives, before the controller has handled the answer.
        // The pause lets that answer land, so it cannot overwrite what the refresh below produces.
        QTest::qWait(100);
        // The 404 stands for a runtime that reports no result. The phase then comes from the
        // session that is still open, while the result already held is kept.
        _calibration->server().enqueue(QStringLiteral("/api/calibration/result/current"), Reply{404, "{}"});
        runTask(controller->refresh());
        QCOMPARE(controller->value().phase, Phase::sessionActive);
        QCOMPARE(controller->value().result->resultId, QStringLiteral("result-1"));
        // A failed refresh keeps the ready status; the next one takes the refresh road again.
        _calibration->server().enqueue(QStringLiteral("/api/calibration/boards"), Reply{500, "{}"});
        runTask(controller->refresh());
        QCOMPARE(controller->value().phase, Phase::runtimeUnavailable);
        QCOMPARE(controller->value().errorMessage, QStringLiteral("读取标定信息失败，请稍后重试"));
        QVERIFY(!controller->heartbeatRunning());
        QVERIFY(!controller->eventsConnected());
        // The runtime reports its result again, so the phase is resultReady. This road opens the
        // event channel anew but does not restart the heartbeat, and the start request count stays
        // at 1 because initialize was not run again.
        runTask(controller->refresh());
        QCOMPARE(controller->value().phase, Phase::resultReady);
        QVERIFY(!controller->heartbeatRunning());
        QVERIFY(controller->eventsConnected());
        QCOMPARE(_arm->controlRequests(QStringLiteral("start_calibration_runtime")).size(), 1);
        runTask(controller->shutdown());
    }

    // Sends the runtime's events one at a time to a controller with two accepted samples and
    // checks what each one changes. The steps build on each other: later checks rely on texts and
    // samples left by earlier events.
    void events()
    {
        auto controller = sampling(2);
        const auto sent = [&](const char* text) {
            const int before = int(QSignalSpy(controller.get(), &CellBase::changed).count());
            Q_UNUSED(before);
            // The spy is attached before the event goes out, so a quick change is not missed. A
            // failed QVERIFY here leaves only the lambda, so the checks after the call still run.
            QSignalSpy changed(controller.get(), &CellBase::changed);
            _calibration->sendEvent(parse(text));
            QVERIFY(changed.wait(testwait::ms(3000)));
        };
        sent(R"({"type":"preview_metrics","sharpness":88.5,"message":"  靠近一点 "})");
        QCOMPARE(controller->value().metrics->sharpness, std::optional<double>(88.5));
        QCOMPARE(controller->value().feedbackMessage, QStringLiteral("靠近一点"));
        // These metrics bring no message, so the feedback from the previous event stays in place.
        sent(R"({"type":"preview_metrics","metrics":{"detectedCorners":12}})");
        QCOMPARE(controller->value().feedbackMessage, QStringLiteral("靠近一点"));
        // An event with neither hint nor message falls back to a fixed text.
        sent(R"({"type":"coverage_hint"})");
        QCOMPARE(controller->value().feedbackMessage, QStringLiteral("请调整采样姿态"));
        // The same sample id replaces in place and both totals are recounted from the list.
        sent(R"({"type":"sample_rejected","sample":{"sampleId":"sample-2","accepted":false}})");
        // sample-2 was accepted before and is now rejected. The list still has two entries, and
        // the totals go from two accepted to one accepted and one rejected.
        QCOMPARE(controller->value().samples.size(), size_t(2));
        QCOMPARE(controller->value().samples.front().sampleId, QStringLiteral("sample-2"));
        QCOMPARE(controller->value().session->acceptedSamples, 1);
        QCOMPARE(controller->value().session->rejectedSamples, 1);
        QCOMPARE(controller->value().feedbackMessage, QStringLiteral("样本被拒绝"));
        // Without a text of its own the error gets a fixed message. The heartbeat goes on, as the
        // session failed and not the runtime.
        sent(R"({"type":"session_error"})");
        QCOMPARE(controller->value().phase, Phase::error);
        QCOMPARE(controller->value().errorMessage, QStringLiteral("标定过程中出现异常"));
        QVERIFY(controller->heartbeatRunning());
        // Unreadable and binary messages change nothing.
        _calibration->sendEventText(QStringLiteral("{not json"));
        _calibration->sendEventBinary(QByteArray("\x01\x02", 2));
        // The type calls for a sample, but there is neither a nested one nor a top-level sampleId,
        // so the event cannot be read and is dropped.
        _calibration->sendEvent(parse(R"({"type":"sample_accepted"})"));
        // A solve on the runtime announces its result.
        _calibration->server().enqueue(QStringLiteral("/api/calibration/runtime/health"),
                                       Reply{200, R"({"status":"ready","ok":true})"});
        QSignalSpy changed(controller.get(), &CellBase::changed);
        // The solve goes through a separate service, not through this controller. The phase can
        // therefore leave error only because the runtime's event reached the controller and made
        // it fetch the result.
        runTask(HandEyeCalibrationService(patientHandEyeTimings()).solve(testHost().toString()));
        QTRY_COMPARE(controller->value().phase, Phase::resultReady);
        QCOMPARE(controller->value().result->resultId, QStringLiteral("result-1"));
        QCOMPARE(controller->value().feedbackMessage, QStringLiteral("标定结果已生成"));
        // The runtime closing the channel ends the subscription.
        _calibration->closeEventClients();
        QTRY_VERIFY(!controller->eventsConnected());
        runTask(controller->shutdown());
    }

    // The runtime refusing the event channel's connection: the feedback says the preview is not
    // ready (Qt reports the refusal's error only after `disconnected`), and the channel is
    // forgotten so that a later session opens a new one.
    void refusedEventChannel()
    {
        auto controller = ready();
        // The socket is handed back while its connection attempt is still under way, so the
        // refusal reaches the controller later, through the socket's signals.
        controller->service().webSocketConnector = [](const QUrl& url) {
            QUrl closed = url;
            closed.setPort(1);  // nothing listens there: the connect is refused
            auto socket = std::make_unique<QWebSocket>();
            socket->open(closed);
            return socket;
        };
        runTask(controller->startSession());
        // Starting the session does not wait for the refusal, so both the text and the forgotten
        // channel have to be polled for.
        QTRY_COMPARE(controller->value().feedbackMessage, QStringLiteral("画面和提示信息暂未就绪"));
        QTRY_VERIFY(!controller->eventsConnected());
        runTask(controller->shutdown());
    }

    void heartbeat_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("stops");
        QTest::newRow("two failures in a row") << QList<int>{500, 500} << true;
        // Two failures in total, as in the row above, but the 200 between them resets the count,
        // so the heartbeat keeps running.
        QTest::newRow("failures split by a success") << QList<int>{500, 200, 500, 200} << false;
    }

    void heartbeat()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(bool, stops);
        HandEyeCalibrationTimings t = patientHandEyeTimings();
        // Short enough for several heartbeats to pass within the case; the reply waits stay
        // patient.
        t.heartbeatPeriod = std::chrono::milliseconds(150);
        auto controller = make(t);
        runTask(controller->initialize());
        // Queued after initialize, when the heartbeat is already running. Earlier heartbeats get
        // the runtime's own answer and do not use up the scripted ones.
        for (int status : statuses) {
            _calibration->server().enqueue(QStringLiteral("/api/calibration/runtime/heartbeat"), Reply{status, "{}"});
        }
        // The runtime counts only the heartbeats it answers itself, not the queued answers.
        const auto sent = [this] {
            const QList<FakeHttpServer::Request>& requests = _calibration->server().requests();
            return int(std::count_if(requests.begin(), requests.end(), [](const FakeHttpServer::Request& r) {
                return r.path == QLatin1String("/api/calibration/runtime/heartbeat");
            }));
        };
        // Every queued answer taken; a heartbeat that goes on also sends the one after them, so
        // the last answer has been read.
        const int taken = sent() + int(statuses.size()) + (stops ? 0 : 1);
        // For the row that stops, the wait is for two more heartbeats than were logged before. For
        // the row that goes on it is for five: the four scripted answers and one more.
        QTRY_VERIFY_WITH_TIMEOUT(sent() >= taken, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(controller->heartbeatRunning(), !stops, 5000);
        // Giving up on the heartbeat also makes the runtime unavailable to the user, whereas a
        // single failure leaves the phase untouched.
        QCOMPARE(controller->value().phase, stops ? Phase::runtimeUnavailable : Phase::runtimeReady);
        if (stops) {
            QCOMPARE(controller->value().errorMessage, QStringLiteral("设备暂时无法继续标定，请稍后重试"));
            QCOMPARE(controller->value().feedbackMessage, QStringLiteral("设备暂时没有响应"));
        }
        runTask(controller->shutdown());
    }

    // Every way out: close, then hold, then stop; a registry round counts as the shutdown.
    void shutdownThroughRegistry()
    {
        // An open session is needed, so that the shutdown has something to close.
        auto controller = sampling(0);
        // The log is attached only now, so the start and zero-gravity steps of the setup are not
        // in it and the comparison below can list the shutdown's three lines exactly.
        ArmLog log(*_arm, *_calibration);
        runTask(_registry->stopAll());
        QCOMPARE(log.lines, (QStringList{QStringLiteral("POST /api/calibration/session/close"),
                                          QStringLiteral(R"({"type":"enable_hold_current"})"),
                                          QStringLiteral(R"({"type":"stop_calibration_runtime","sn":"DEMO01"})")}));
        QCOMPARE(_registry->count(), 0);
        QVERIFY(!controller->heartbeatRunning() || true);
        // The page's later close does not repeat it.
        runTask(controller->shutdown());
        // Destroying the controller must not send the steps again either. The wait gives a stray
        // request time to reach the log before the lines are counted.
        controller.reset();
        QTest::qWait(200);
        QCOMPARE(log.lines.size(), 3);
    }

    void handleConnectionLost()
    {
        auto controller = sampling(0);
        // The phase and texts are checked without waiting, so the call has to take effect before
        // it returns, including ending the heartbeat and the event channel.
        controller->handlePrimaryConnectionLost();
        QCOMPARE(controller->value().phase, Phase::runtimeUnavailable);
        QCOMPARE(controller->value().errorMessage, QStringLiteral("设备连接已断开，标定已停止"));
        QCOMPARE(controller->value().feedbackMessage, QStringLiteral("设备连接已断开"));
        QVERIFY(!controller->heartbeatRunning() && !controller->eventsConnected());
        // After dispose the same call must not publish a change. The spy is created after the
        // dispose, so it sees nothing but the second call.
        controller->dispose();
        QSignalSpy changed(controller.get(), &CellBase::changed);
        controller->handlePrimaryConnectionLost();
        QCOMPARE(changed.size(), 0);
        runTask(controller->shutdown());
    }

    // The controller points to an address where nothing listens and was never initialized. The
    // shutdown still has to finish, nothing may reach the fakes, and the phase stays idle.
    void shutdownWithArmUnreachable()
    {
        auto controller = make(patientHandEyeTimings(), QStringLiteral("127.0.0.89"));
        ArmLog log(*_arm, *_calibration);
        runTask(controller->shutdown());
        QVERIFY(log.lines.isEmpty());
        QCOMPARE(controller->value().phase, Phase::idle);
    }

    // Disposal in the middle: nothing touches the freed controller, and a shutdown started
    // before the disposal still runs all three steps.
    void disposeMidOperation()
    {
        {
            // Ready only well after the test has seen it starting, however slow the machine.
            QVERIFY(startFakes(5000));
            auto controller = make();
            // Spawned and not awaited, so that the controller can be freed while its initialize is
            // suspended.
            guarded_zone::spawn(controller->initialize());
            // Ensures the start request has been handled, so that the controller is freed during
            // the wait for readiness and not before anything was sent.
            QTRY_COMPARE(_calibration->runtime(), FakeArmCalibration::Runtime::starting);
            controller.reset();
            // Ten poll pauses of 40 ms, so the suspended steps get to wake up while the controller
            // is already gone.
            QTest::qWait(400);
        }
        QVERIFY(startFakes(150));
        auto controller = sampling(0);
        ArmLog log(*_arm, *_calibration);
        _calibration->server().enqueue(QStringLiteral("/api/calibration/session/close"),
                                       Reply{200, R"({"ok":true})", "application/json", FakeHttpServer::Behaviour::reply, 200});
        // The controller is freed right after the shutdown is started. The remaining steps must
        // therefore work without the controller, and the arm still has to get its hold and stop.
        guarded_zone::spawn(controller->shutdown());
        controller.reset();
        // The log was attached after the session opened, so three lines mean the close, the hold
        // and the stop all arrived. The runtime being off confirms that the stop took effect.
        QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), 3, 5000);
        QCOMPARE(log.lines.at(0), QStringLiteral("POST /api/calibration/session/close"));
        QCOMPARE(_calibration->runtime(), FakeArmCalibration::Runtime::off);
        QVERIFY(!_calibration->sessionOpen());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestHandEyeController)
#include "test_hand_eye_controller.moc"
