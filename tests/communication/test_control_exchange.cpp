/*
 * Checks one request and its reply on the arm's control link: open a link, send a JSON request,
 * wait for a reply of a listed type or for the limit, then close the link. The outcome has three
 * forms, which the cases keep apart: a reply, an empty optional when none came or none was wanted,
 * and a CommunicatorException when the link could not be used. Cases script the fake arm by
 * request type before they start the exchange, and afterwards look at the requests it got and at
 * the connections still open.
 */
#include "communication/control_exchange.h"
#include "support/fake_arm.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QCoroTimer>
#include <QTest>

namespace {
Json typed(const char* type)
{
    Json j = Json::object();
    j["type"] = type;
    return j;
}

ControlExchange configExchange(int limitMs = 3000)
{
    // The type is set before the serial, and the order is kept: the arm must receive
    // {"type":...,"sn":...}, which firstMatchingReplyDecides compares as text.
    Json request = typed("set_config");
    request["sn"] = "S1";
    // "error" is listed as a reply type, so an error from the arm ends the wait and is returned
    // like an acknowledgement, not thrown.
    return {request, {QStringLiteral("config_ack"), QStringLiteral("error")}, std::chrono::milliseconds(limitMs)};
}

// The link's opening is answered by the fake arm: its wait stays long, so a loaded machine never
// turns an opening into a failed send. No case here waits for it to run out.
LinkTimings quick()
{
    LinkTimings t;
    t.createDelay = std::chrono::milliseconds(0);
    t.connectWait = std::chrono::milliseconds(5000);
    t.closeWait = std::chrono::milliseconds(200);
    return t;
}

// Opens the control link only after a pause, as a slow connect would.
ControlLinkFactory slowOpener(int delayMs)
{
    // ip and serial are taken by value so that the coroutine owns them across the pause;
    // references could be dangling by the time the link is opened.
    return [delayMs](QString ip, QString serial) -> QCoro::Task<RobotCommunicatorPtr> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
        co_return co_await openControlLink(ip, serial, quick());
    };
}
}  // namespace

class TestControlExchange : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeArm> _arm;

    std::optional<Json> exchange(ControlExchange e)
    {
        return runTask(controlLinkExchange(testHost().toString(), QStringLiteral("S1"), std::move(e), quick()));
    }

private slots:
    void init()
    {
        FakeArm::Options options;
        options.host = testHost();
        _arm = std::make_unique<FakeArm>(options);
        QVERIFY2(_arm->start(), qPrintable(_arm->errorString()));
    }
    void cleanup() { _arm.reset(); }

    void firstMatchingReplyDecides_data()
    {
        QTest::addColumn<QStringList>("replies");  // raw texts the arm sends, in order
        QTest::addColumn<QString>("expectedType"); // empty: time-out
        QTest::newRow("ack") << QStringList{R"({"type":"config_ack"})"} << "config_ack";
        QTest::newRow("error") << QStringList{R"({"type":"error","reason":"x"})"} << "error";
        // Each unsuitable message must be skipped without ending the wait: plain text, JSON that
        // is no object, another type, and a type that is no string.
        QTest::newRow("noise first") << QStringList{"hello", "[1]", R"({"type":"status"})", R"({"type":7})",
                                                    R"({"type":"config_ack"})"}
                                     << "config_ack";
        QTest::newRow("only unrelated") << QStringList{R"({"type":"select_ack"})"} << "";
        QTest::newRow("silence") << QStringList{} << "";
    }

    void firstMatchingReplyDecides()
    {
        QFETCH(QStringList, replies);
        QFETCH(QString, expectedType);
        ControlScript script;
        for (const QString& r : replies) {
            // The JSON field stays empty and the raw text is used, since rows such as "hello"
            // could not be given as JSON objects.
            script.steps << ControlStep{{}, r, 10};
        }
        _arm->script(QStringLiteral("set_config"), script);
        const auto reply = exchange(configExchange());
        // A missing reply becomes an empty string, which QString treats as equal to the "" that
        // marks a time-out in the table.
        QCOMPARE(reply ? QString::fromStdString((*reply)["type"].get<std::string>()) : QString(), expectedType);
        QCOMPARE(_arm->controlRequests(QStringLiteral("set_config")).size(), 1);
        QCOMPARE(QString::fromStdString(_arm->controlRequests().constFirst().dump()),
                 QStringLiteral(R"({"type":"set_config","sn":"S1"})"));
        // The link is gone whatever the outcome.
        QTRY_COMPARE(_arm->openControlClients(), 0);
    }

    // The arm answers and hangs up at once: both wake the waiting exchange, which must resume
    // once and keep the answer.
    void replyThenHangUp()
    {
        ControlScript script;
        script.steps << ControlStep{typed("config_ack"), {}, 0};
        script.closeAfter = true;
        _arm->script(QStringLiteral("set_config"), script);
        // Which of the two wake-ups comes first depends on timing, so the case is repeated to give
        // both orders a chance. The script is set once and serves all 20 requests.
        for (int i = 0; i < 20; ++i) {
            const auto reply = exchange(configExchange());
            QVERIFY(reply.has_value());
            QCOMPARE(QString::fromStdString((*reply)["type"].get<std::string>()), QStringLiteral("config_ack"));
        }
    }

    void lateReplyIsATimeOut()
    {
        _arm->scriptReply(QStringLiteral("set_config"), typed("config_ack"), 1500);
        // The answer comes after 1500 ms and the limit is 300 ms. Running out of time gives an
        // empty result, not an exception.
        QVERIFY(!exchange(configExchange(300)).has_value());
    }

    void nothingListeningFails()
    {
        _arm.reset();
        QVERIFY_THROWS_EXCEPTION(CommunicatorException, exchange(configExchange(3000)));
    }

    // The control link goes to the control port and sends no serial frame.
    void controlLinkOpensTheControlPort()
    {
        _arm->scriptReply(QStringLiteral("set_config"), typed("config_ack"), 0);
        RobotCommunicatorPtr link = runTask(openControlLink(testHost().toString(), QStringLiteral("S1"), quick()));
        auto* ws = dynamic_cast<WsCommunicator*>(link.get());
        QVERIFY(ws);
        QCOMPARE(ws->url().port(), 8888);
        QVERIFY(!link->autoSendSerial());
        QVERIFY(runTask(exchangeOnControlLink(link, configExchange())).has_value());
        // The exchange used the link it was given: a second connection would show in this count.
        QCOMPARE(_arm->controlConnections(), 1);
        runTask(link->dispose());
    }

    void badAddressIsRefused_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("message");
        QTest::newRow("blank ip") << " " << 8888 << "S1" << "缺少 ip";
        QTest::newRow("bad serial") << "127.0.0.1" << 8888 << "S 1" << "非法的 serial: S 1";
        // An empty serial is reported as a bad one, so the message ends right after the colon.
        QTest::newRow("empty serial") << "127.0.0.1" << 8889 << "" << "非法的 serial: ";
        QTest::newRow("port zero") << "127.0.0.1" << 0 << "S1" << "非法的地址: 127.0.0.1:0";
        QTest::newRow("bad host") << "a/b" << 8888 << "S1" << "非法的地址: a/b:8888";
    }
    void badAddressIsRefused()
    {
        QFETCH(QString, ip);
        QFETCH(int, port);
        QFETCH(QString, serial);
        QFETCH(QString, message);
        // Stays empty when nothing is thrown. No row expects an empty message, so an address
        // accepted by mistake fails the comparison.
        QString thrown;
        try {
            runTask(createCommunicator(LinkAddress{ip, quint16(port), serial}, false, quick()));
        } catch (const CommunicatorException& e) {
            thrown = e.message();
        }
        QCOMPARE(thrown, message);
    }

    // A factory that gives no link gives no reply and opens nothing; one that throws fails the exchange.
    void factoryWithoutLink()
    {
        const ControlLinkFactory none = [](QString, QString) -> QCoro::Task<RobotCommunicatorPtr> {
            co_return RobotCommunicatorPtr();
        };
        QVERIFY(!runTask(controlLinkExchange(none, testHost().toString(), QStringLiteral("S1"), configExchange()))
                     .has_value());
        const ControlLinkFactory failing = [](QString, QString) -> QCoro::Task<RobotCommunicatorPtr> {
            throw CommunicatorException(QStringLiteral("x"));
            // Never reached, but it makes the lambda a coroutine. The exception is then stored in
            // the task and thrown where the task is awaited, not at the call of the factory.
            co_return RobotCommunicatorPtr();
        };
        QVERIFY_THROWS_EXCEPTION(CommunicatorException, runTask(controlLinkExchange(failing, testHost().toString(),
                                                                                    QStringLiteral("S1"),
                                                                                    configExchange())));
        QCOMPARE(_arm->controlConnections(), 0);
    }

    // A request without reply types is sent, nothing is awaited, and the link is closed after.
    void requestWithoutReply()
    {
        // With an empty list of reply types the result is empty by design, so the request count
        // below is what shows that it was sent.
        ControlExchange shutdown{typed("shutdown_control"), {}, std::chrono::milliseconds(100)};
        shutdown.request["sn"] = "S1";
        QVERIFY(!exchange(shutdown).has_value());
        QCOMPARE(_arm->controlRequests(QStringLiteral("shutdown_control")).size(), 1);
        QTRY_COMPARE(_arm->openControlClients(), 0);
    }

    // The naming exchange's limit runs from before the link is opened; the others' from the send.
    void limitMayCoverOpening_data()
    {
        QTest::addColumn<bool>("coversOpening");
        QTest::addColumn<bool>("answered");
        QTest::newRow("from the send") << false << true;
        QTest::newRow("from the opening") << true << false;
    }
    void limitMayCoverOpening()
    {
        QFETCH(bool, coversOpening);
        QFETCH(bool, answered);
        _arm->scriptReply(QStringLiteral("set_config"), typed("config_ack"), 0);
        ControlExchange e = configExchange(2000);
        e.limitCoversOpening = coversOpening;
        // The link needs 2500 ms to open and the limit is 2000 ms. Counted from the opening, the
        // limit runs out 500 ms before the link exists; counted from the send, the immediate
        // answer is well inside it.
        const auto reply = runTask(controlLinkExchange(slowOpener(2500), testHost().toString(), QStringLiteral("S1"), e));
        QCOMPARE(reply.has_value(), answered);
        // Holds for the timed-out row too: a link that comes up after the limit has passed must
        // not stay open.
        QTRY_COMPARE(_arm->openControlClients(), 0);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestControlExchange)
#include "test_control_exchange.moc"
