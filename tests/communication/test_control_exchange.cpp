#include "communication/control_exchange.h"
#include "support/fake_arm.h"
#include "support/run_task.h"
#include "support/test_host.h"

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
    Json request = typed("set_config");
    request["sn"] = "S1";
    return {request, {QStringLiteral("config_ack"), QStringLiteral("error")}, std::chrono::milliseconds(limitMs)};
}

LinkTimings quick()
{
    LinkTimings t;
    t.createDelay = std::chrono::milliseconds(0);
    t.connectWait = std::chrono::milliseconds(1000);
    t.closeWait = std::chrono::milliseconds(200);
    return t;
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
            script.steps << ControlStep{{}, r, 10};
        }
        _arm->script(QStringLiteral("set_config"), script);
        const auto reply = exchange(configExchange());
        QCOMPARE(reply ? QString::fromStdString((*reply)["type"].get<std::string>()) : QString(), expectedType);
        QCOMPARE(_arm->controlRequests(QStringLiteral("set_config")).size(), 1);
        QCOMPARE(QString::fromStdString(_arm->controlRequests().constFirst().dump()),
                 QStringLiteral(R"({"type":"set_config","sn":"S1"})"));
        // The link is gone whatever the outcome.
        QTRY_COMPARE(_arm->openControlClients(), 0);
    }

    void lateReplyIsATimeOut()
    {
        _arm->scriptReply(QStringLiteral("set_config"), typed("config_ack"), 1500);
        QVERIFY(!exchange(configExchange(300)).has_value());
    }

    void nothingListeningFails()
    {
        _arm.reset();
        QVERIFY_THROWS_EXCEPTION(CommunicatorException, exchange(configExchange(3000)));
    }
};

QTEST_GUILESS_MAIN(TestControlExchange)
#include "test_control_exchange.moc"
