/*
 * Drives the display-name service against a scripted link and checks what comes back for
 * acknowledgements, refusals, silence and a link that refuses. Every test goes through
 * runExchange(), which makes one setDisplayName() call and folds its ending into an Outcome, so
 * the tests compare plain fields instead of catching exceptions. The tests keep their own pointer
 * to the link and read from it afterwards what was sent and whether it was disposed.
 */
#include "services/robot_display_name_sync_service.h"
#include "support/scripted_control_link.h"
#include "support/test_class.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// One ending fills one part: result on success, message with reason for a service failure,
// linkError for a link failure. The rest stay at their defaults, which the tests rely on to tell
// the endings apart.
struct Outcome {
    std::optional<RobotDisplayNameSyncResult> result;
    QString message;
    QString reason;
    QString linkError;
};

Outcome runExchange(std::shared_ptr<ScriptedControlLink> link, std::chrono::milliseconds wait = 2s)
{
    // The factory ignores its arguments and hands out the caller's link, so the test can inspect
    // that same object after the exchange.
    RobotDisplayNameSyncService service(
        [link](QString, QString) -> QCoro::Task<RobotCommunicatorPtr> { co_return link; }, wait);
    Outcome outcome;
    bool finished = false;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            // The spaces around the name are deliberate: answers() expects the sent message to
            // carry it without them.
            outcome.result = co_await service.setDisplayName(QStringLiteral(" 左臂 "), QStringLiteral("127.0.0.1"),
                                                             QStringLiteral("SN1"));
        } catch (const RobotDisplayNameSyncException& e) {
            outcome.message = e.message();
            outcome.reason = e.reason();
        } catch (const CommunicatorException& e) {
            outcome.linkError = e.message();
        }
        finished = true;
    };
    auto task = run();
    // The 10 s limit is longer than the waits used here (2 s and 300 ms), so the service's own
    // timeout comes first. A hang ends up as a message that no test expects.
    if (!testwait::until([&] { return finished; }, 10000)) {
        outcome.message = QStringLiteral("never finished");
    }
    return outcome;
}
}  // namespace

class TestDisplayNameSync : public QObject {
    Q_OBJECT
private slots:
    void answers_data()
    {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<QString>("name");  // null: failure expected
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        const QString noise = QStringLiteral("not json");
        // Three replies that are no answer come first: invalid JSON, an array, and an object of
        // another type. The service has to skip them all and still take the fourth.
        QTest::newRow("ack after noise")
            << QStringList{noise, "[1,2]", R"({"type":"other"})", R"({"type":"display_name_ack","display_name":"左臂"})"}
            << "左臂" << QString() << QString();
        // "" makes an empty but non-null QString, so this row takes the success branch of
        // answers() and expects isCleared() to be true.
        QTest::newRow("ack without name is cleared") << QStringList{R"({"type":"display_name_ack","status":"ok"})"} << ""
                                                     << QString() << QString();
        QTest::newRow("unsupported") << QStringList{R"({"type":"error","reason":"unknown_message_type"})"} << QString()
                                     << "当前设备还不支持同步命名，请先升级设备" << "unsupported_feature";
        QTest::newRow("invalid sn") << QStringList{R"({"type":"error","reason":"invalid_sn"})"} << QString()
                                    << "没有找到这台机械臂，请刷新后重试" << "invalid_sn";
        QTest::newRow("missing sn") << QStringList{R"({"type":"display_name_error","reason":"missing_sn"})"} << QString()
                                    << "机械臂编号无效" << "missing_sn";
        QTest::newRow("no reason") << QStringList{R"({"type":"display_name_error"})"} << QString()
                                   << "保存名称失败，请稍后重试" << "unknown";
        // An unlisted reason shares its message with the row above, but the reason itself is
        // passed on as it came.
        QTest::newRow("other reason") << QStringList{R"({"type":"display_name_error","reason":"busy"})"} << QString()
                                      << "保存名称失败，请稍后重试" << "busy";
    }
    void answers()
    {
        QFETCH(QStringList, replies);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        auto link = std::make_shared<ScriptedControlLink>(QStringLiteral("SN1"), [replies](const QString&) { return replies; });
        const Outcome outcome = runExchange(link);
        // Compares the whole list as text, so a second message or a different key order fails too.
        QCOMPARE(link->sent, QStringList{R"({"type":"set_display_name","sn":"SN1","display_name":"左臂"})"});
        QVERIFY(link->disposed);
        if (name.isNull()) {
            QVERIFY(!outcome.result);
            QCOMPARE(outcome.message, message);
            QCOMPARE(outcome.reason, reason);
        } else {
            QVERIFY(outcome.result);
            QCOMPARE(outcome.result->displayName, name);
            QCOMPARE(outcome.result->isCleared(), name.isEmpty());
        }
    }

    void silenceTimesOut()
    {
        auto link = std::make_shared<ScriptedControlLink>(QStringLiteral("SN1"));
        QElapsedTimer elapsed;
        elapsed.start();
        const Outcome outcome = runExchange(link, 300ms);
        QVERIFY(elapsed.elapsed() >= 200);  // coarse timers may fire a little early
        QCOMPARE(outcome.message, QStringLiteral("保存名称超时，请稍后重试"));
        QCOMPARE(outcome.reason, QStringLiteral("timeout"));
        QVERIFY(link->disposed);
    }

    void refusedLinkPassesThrough()
    {
        auto link = std::make_shared<ScriptedControlLink>(QStringLiteral("SN1"));
        link->refuse = true;
        const Outcome outcome = runExchange(link);
        QVERIFY(outcome.linkError.contains(QStringLiteral("Connection refused")));
        // Also rules out the "never finished" text, which would land in this field.
        QVERIFY(outcome.message.isEmpty());
        QVERIFY(link->disposed);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestDisplayNameSync)
#include "test_display_name_sync.moc"
