// The applied hand-eye result against the fake arm's control service on this program's own
// loopback address.
#include "providers/hand_eye_provider.h"
#include "providers/robot_provider.h"

#include "support/fake_arm.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QElapsedTimer>
#include <QTest>

// Lets a whole script for the fake arm be a column of the test table.
Q_DECLARE_METATYPE(ControlScript)

namespace {

// The request type under which the fake arm is scripted and its received requests are looked up;
// it must match the "type" the service sends.
const QString kRequest = QStringLiteral("active_hand_eye_result");

// Has to run before a fetch starts. It replaces the product's waits, 6000 ms for the reply and 500
// ms before the link is created, so that tests of silence end quickly.
void shorten(ActiveHandEyeResultService& service, int replyWaitMs = 1500)
{
    service.timings.replyWait = std::chrono::milliseconds(replyWaitMs);
    service.timings.link.createDelay = std::chrono::milliseconds(20);
    service.timings.link.closeWait = std::chrono::milliseconds(200);
}

// An unturned camera with an offset of 0.05 along Z, as numbers in a well-formed 4x4.
Json matrix()
{
    return Json::array({Json::array({1, 0, 0, 0}), Json::array({0, 1, 0, 0}), Json::array({0, 0, 1, 0.05}),
                        Json::array({0, 0, 0, 1})});
}

// A null result leaves the "result" key out of the message altogether, which is how the row "no
// result" is built.
Json ack(const char* status, Json result)
{
    Json reply{{"type", "active_hand_eye_result_ack"}, {"status", status}};
    if (!result.is_null()) {
        reply["result"] = std::move(result);
    }
    return reply;
}

// One message, after which the arm keeps the link open, so closing it is left to the service.
ControlScript reply(const Json& message)
{
    return ControlScript{{ControlStep{message, {}, 0}}, false};
}

// The serial is the one the tests ask for, and the host is the address they fetch from.
FakeArm::Options armOptions()
{
    FakeArm::Options options;
    options.host = testHost();
    options.serial = QStringLiteral("SN1");
    return options;
}

SelectedRobot selected(const QString& ip, const QString& serial)
{
    return SelectedRobot{{"ip", ip}, {"serial", serial}, {"ws_port", "8889"}};
}

}  // namespace

// Each test starts its own fake arm, or none, and scripts it before the service asks. The first
// three call the service directly; the last goes through the provider cell that follows the
// selected arm.
class TestHandEyeResult : public QObject {
    Q_OBJECT
private slots:
    void fetchActiveResult_data()
    {
        QTest::addColumn<ControlScript>("script");
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<bool>("hasMatrix");
        const Json withMatrix = ack("ok", {{"resultId", "r7"}, {"gripperToCameraMatrix", matrix()}, {"sampleCount", "9"}});
        QTest::newRow("ok with matrix") << reply(withMatrix) << true << true;
        QTest::newRow("ok without matrix") << reply(ack("ok", {{"resultId", "r8"}})) << true << false;
        // The result itself is well formed, so only the status can be the reason for none.
        QTest::newRow("status not ok") << reply(ack("none", {{"resultId", "r8"}})) << false << false;
        // The status is compared exactly, blanks included, whereas the resultId inside a result is
        // trimmed when read.
        QTest::newRow("status ok with blank") << reply(ack(" ok", {{"resultId", "r8"}})) << false << false;
        QTest::newRow("no result") << reply(ack("ok", nullptr)) << false << false;
        QTest::newRow("result not an object") << reply(ack("ok", "r8")) << false << false;
        QTest::newRow("result without id") << reply(ack("ok", {{"sampleCount", 3}})) << false << false;
        // An error message ends the fetch: the good answer that follows it must not be picked up.
        QTest::newRow("error") << ControlScript{{ControlStep{Json{{"type", "error"}, {"message", "no"}}, {}, 0},
                                                 ControlStep{withMatrix, {}, 10}},
                                                false}
                               << false << false;
        // Text that is not JSON, JSON that is not an object and a message of another type are each
        // skipped, and the fetch goes on waiting for the real answer.
        QTest::newRow("unrelated text first")
            << ControlScript{{ControlStep{{}, QStringLiteral("not json"), 0}, ControlStep{{}, QStringLiteral("[1,2]"), 0},
                              ControlStep{Json{{"type", "status"}}, {}, 0}, ControlStep{withMatrix, {}, 10}},
                             false}
            << true << true;
        QTest::newRow("silence") << ControlScript{} << false << false;
        QTest::newRow("closed without answer") << ControlScript{{}, true} << false << false;
    }
    void fetchActiveResult()
    {
        QFETCH(ControlScript, script);
        QFETCH(bool, hasResult);
        QFETCH(bool, hasMatrix);
        FakeArm arm(armOptions());
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        arm.script(kRequest, script);
        ActiveHandEyeResultService service;
        // An answer must beat the wait however slow the machine; only silence waits it out.
        const bool silence = script.steps.isEmpty() && !script.closeAfter;
        // Silence has to use up its full wait, so it gets the short one. The others get 3000 ms,
        // and both stay below the 5000 ms bound checked after the fetch.
        shorten(service, silence ? 800 : 3000);
        QElapsedTimer clock;
        clock.start();
        const auto outcome = runTask(service.fetchActiveResult(testHost().toString(), QStringLiteral("SN1")));
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(outcome.has_value(), hasResult);
        if (hasResult) {
            QCOMPARE(outcome->gripperToCameraMatrix.has_value(), hasMatrix);
        }
        const QList<Json> requests = arm.controlRequests(kRequest);
        // Exactly one request goes out in every case, so neither silence nor an error leads to a
        // retry.
        QCOMPARE(requests.size(), 1);
        // Compares the dumped text, so the fields and their order are both pinned.
        QCOMPARE(QString::fromStdString(requests.front().dump()), QStringLiteral(R"({"type":"active_hand_eye_result","sn":"SN1"})"));
        QTRY_COMPARE(arm.openControlClients(), 0);  // the link is closed in every case
    }

    // The control service closes the link without answering: the fetch ends with none at once
    // instead of waiting out its limit.
    void closedLinkEndsTheFetchAtOnce()
    {
        // The arm takes the request and then closes, so this differs from a service that cannot be
        // reached.
        FakeArm arm(armOptions());
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        arm.script(kRequest, ControlScript{{}, true});
        ActiveHandEyeResultService service;
        shorten(service, 120000);
        // runTask gives up (and fails the run) long before the fetch's own limit.
        QVERIFY(!runTask(service.fetchActiveResult(testHost().toString(), QStringLiteral("SN1")), 20000));
        // Shows that the request did arrive, so the early end came from the close and not from a
        // failed connection.
        QCOMPARE(arm.controlRequests(kRequest).size(), 1);
    }

    void unreachableServiceGivesNone()
    {
        ActiveHandEyeResultService service;
        shorten(service, 300);
        // Nothing listens on this program's address now.
        QVERIFY(!runTask(service.fetchActiveResult(testHost().toString(), QStringLiteral("SN1"))));
        // Text that is no address ends in none as well, just like a refused connection.
        QVERIFY(!runTask(service.fetchActiveResult(QStringLiteral("not an address"), QStringLiteral("SN1"))));
    }

    void cellFollowsTheSelectedArm()
    {
        FakeArm arm(armOptions());
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        arm.script(kRequest, reply(ack("ok", {{"resultId", "r1"}, {"gripperToCameraMatrix", matrix()}})));
        ProviderScope scope;
        // The service is shared through the scope, so it is shortened here before the first arm is
        // selected and a fetch begins.
        shorten(*scope.read(activeHandEyeResultServiceProvider));
        QVERIFY(!scope.read(showCalibrationCameraFrameProvider));
        // No arm, or a blank ip or serial: none, and no link is opened.
        QVERIFY(!scope.read(activeHandEyeResultProvider).loading);
        QVERIFY(!scope.read(activeHandEyeResultProvider).result);
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(selected(QStringLiteral(" "), QStringLiteral("SN1"))));
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(selected(testHost().toString(), QStringLiteral(" "))));
        QVERIFY(!scope.read(activeHandEyeResultProvider).loading);
        // Five times the shortened 20 ms create delay, long enough for a wrongly started link to
        // show up in the count.
        QTest::qWait(100);
        QCOMPARE(arm.controlConnections(), 0);

        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(selected(testHost().toString(), QStringLiteral("SN1"))));
        // Loading is already true when the cell is read right after the selection, before any
        // event is processed.
        QVERIFY(scope.read(activeHandEyeResultProvider).loading);
        QTRY_VERIFY(!scope.read(activeHandEyeResultProvider).loading);
        QCOMPARE(scope.read(activeHandEyeResultProvider).result->resultId, QStringLiteral("r1"));

        // A refresh left waiting is overtaken by a new record (a rename): the newest answer stays.
        arm.script(kRequest, ControlScript{});
        scope.get(activeHandEyeResultProvider).refresh();
        // The refresh must have reached the arm before the script changes; otherwise it could be
        // answered with r2 and nothing would be overtaken.
        QTRY_COMPARE(arm.controlRequests(kRequest).size(), 2);
        arm.script(kRequest, reply(ack("ok", {{"resultId", "r2"}})));
        SelectedRobot renamed = selected(testHost().toString(), QStringLiteral("SN1"));
        // Address and serial stay the same, so the new fetch is caused by the changed record
        // alone.
        renamed.insert(QStringLiteral("display_name"), QStringLiteral("renamed"));
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(renamed));
        QTRY_VERIFY(!scope.read(activeHandEyeResultProvider).loading);
        QCOMPARE(scope.read(activeHandEyeResultProvider).result->resultId, QStringLiteral("r2"));
        // Longer than the 1500 ms reply wait set above, so the overtaken fetch has ended by the
        // time the result is read again.
        QTest::qWait(1700);  // the silent fetch runs out and must not overwrite
        QCOMPARE(scope.read(activeHandEyeResultProvider).result->resultId, QStringLiteral("r2"));
        QTRY_COMPARE(arm.openControlClients(), 0);

        // Clearing the selection drops the result at once, so no calibration of the former arm
        // remains.
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>());
        QVERIFY(!scope.read(activeHandEyeResultProvider).result);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestHandEyeResult)
#include "test_hand_eye_result.moc"
