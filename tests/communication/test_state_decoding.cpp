/*
 * Feeds fixed inputs to the link's text and number rules and compares what comes out: a command
 * turned into a frame of topic, zero byte and JSON, a received text turned into a JSON map, a
 * latency turned into a rating, and a host and port turned into a URL. Each slot with a _data twin
 * runs once per row, and its QFETCH names and types must match the columns added there. Refused
 * input shows as an empty frame, an empty object or an empty URL. The slots share no state, so
 * their order does not matter.
 */
#include "communication/link_timings.h"
#include "communication/robot_communicator.h"
#include "providers/latency_provider.h"
#include "support/test_class.h"

#include <QTest>

#include <limits>

namespace {
// The QByteArray overload converts the whole length, so the zero between topic and payload
// survives into the text; a plain char pointer would end there.
QString frameText(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}
}  // namespace

class TestStateDecoding : public QObject {
    Q_OBJECT
private slots:
    void commandFrameBytes()
    {
        Json command = Json::object();
        command["type"] = "get_status";
        // The zero is added as a counted byte, because a literal passed as a char pointer is
        // measured only up to its first zero. The whole frame is 11 + 1 + 21 = 33 bytes.
        const QByteArray expected = QByteArray("commands_S1") + QByteArray(1, '\0') + QByteArray("{\"type\":\"get_status\"}");
        QCOMPARE(WsCommunicator::buildCommandFrame(QStringLiteral("S1"), command), expected);
    }

    // Whole reals keep their ".0" while can_id, set as an int, stays a bare 2. The expected text
    // also fixes the key order as the order of insertion; sorted keys would put can_id before
    // type.
    void realsKeepTheirFraction()
    {
        Json command = Json::object();
        command["type"] = "set_joint";
        command["can_id"] = 2;
        command["target_pos"] = 0.0;
        command["max_vel"] = 10.0;
        const QByteArray frame = WsCommunicator::buildCommandFrame(QStringLiteral("S1"), command);
        QVERIFY(frame.endsWith("{\"type\":\"set_joint\",\"can_id\":2,\"target_pos\":0.0,\"max_vel\":10.0}"));
    }

    // Reals on the wire: shortest digits, plain from 1e-6 up to below 1e21, exponent outside.
    void commandFrameNumbers_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<QByteArray>("written");  // empty: no frame
        QTest::newRow("1e-5") << 0.00001 << QByteArray("0.00001");
        QTest::newRow("1e-6") << 1e-6 << QByteArray("0.000001");
        QTest::newRow("1e-7") << 1e-7 << QByteArray("1e-7");
        QTest::newRow("-1.5e-7") << -1.5e-7 << QByteArray("-1.5e-7");
        // Comparing text is what shows the sign here, since -0.0 == 0.0 holds for doubles.
        QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
        QTest::newRow("1e16") << 1e16 << QByteArray("10000000000000000.0");
        QTest::newRow("1e21") << 1e21 << QByteArray("1e+21");
        // JSON has no spelling for NaN or infinity, so the whole frame is refused instead of going
        // out with a null in the field.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QByteArray();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QByteArray();
    }
    void commandFrameNumbers()
    {
        QFETCH(double, x);
        QFETCH(QByteArray, written);
        Json command = Json::object();
        command["type"] = "set_tf";
        command["x"] = x;
        // An int placed after the real shows that its neighbour's formatting does not spill over:
        // it must stay 1, not 1.0.
        command["plan_mode"] = 1;
        const QByteArray frame = WsCommunicator::buildCommandFrame(QStringLiteral("S1"), command);
        if (written.isEmpty()) {
            QVERIFY(frame.isEmpty());  // sendCommand drops it
            return;
        }
        QCOMPARE(frame, QByteArray("commands_S1") + '\0' + R"({"type":"set_tf","x":)" + written + R"(,"plan_mode":1})");
    }

    void decode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("expected");  // compact JSON of the decoded map

        const QByteArray state = "{\"type\":\"full_arm_state\",\"joints\":[]}";
        QTest::newRow("state for this serial")
            << frameText(QByteArray("states_S1") + '\0' + state) << "S1" << QString::fromUtf8(state);
        QTest::newRow("state for another serial") << frameText(QByteArray("states_S1") + '\0' + state) << "S2" << "{}";
        // The topic matches, but a payload of no bytes must give an empty object, not a parse
        // error.
        QTest::newRow("zero is the last byte") << frameText(QByteArray("states_S1") + '\0') << "S1" << "{}";
        QTest::newRow("no zero byte") << QString::fromUtf8(state) << "S1" << "{}";
        // This payload is valid JSON; it is refused because only an object can become the map.
        QTest::newRow("payload is a list") << frameText(QByteArray("states_S1") + '\0' + "[1,2]") << "S1" << "{}";
        QTest::newRow("payload not JSON") << frameText(QByteArray("states_S1") + '\0' + "{oops") << "S1" << "{}";
        QTest::newRow("other topic") << frameText(QByteArray("commands_S1") + '\0' + state) << "S1" << "{}";

        // Nesting: the object plus 63 arrays is the deepest a payload may go; brackets inside
        // texts (escaped quotes included) do not count.
        const QByteArray deepest = "{\"a\":" + QByteArray(63, '[') + QByteArray(63, ']') + "}";
        // The object counts as a level too: 1 + 63 = 64 is accepted, 1 + 64 = 65 is not.
        const QByteArray tooDeep = "{\"a\":" + QByteArray(64, '[') + QByteArray(64, ']') + "}";
        // The text begins with an escaped quote. A scan that took it for the closing one would
        // count the 200 brackets after it and refuse a payload that is one level deep.
        const QByteArray bracketText = "{\"a\":\"\\\"" + QByteArray(100, '[') + QByteArray(100, '{') + "\"}";
        QTest::newRow("nested to the limit")
            << frameText(QByteArray("states_S1") + '\0' + deepest) << "S1" << QString::fromUtf8(deepest);
        QTest::newRow("nested beyond the limit") << frameText(QByteArray("states_S1") + '\0' + tooDeep) << "S1" << "{}";
        QTest::newRow("brackets inside a text")
            << frameText(QByteArray("states_S1") + '\0' + bracketText) << "S1" << QString::fromUtf8(bracketText);

        // A pong carries no topic or zero byte. Its type is replaced by the _is_pong mark, and the
        // time must stay an integer wider than 32 bits.
        QTest::newRow("pong") << "{\"type\":\"pong\",\"timestamp\":1700000000123}" << "S1"
                              << "{\"_is_pong\":true,\"timestamp\":1700000000123}";
        QTest::newRow("pong with leading blank") << " {\"type\":\"pong\",\"timestamp\":5}" << "S1" << "{}";
        QTest::newRow("pong with text time") << "{\"type\":\"pong\",\"timestamp\":\"5\"}" << "S1" << "{}";
        QTest::newRow("pong with real time") << "{\"type\":\"pong\",\"timestamp\":1.5}" << "S1" << "{}";
        // The word pong in another field must not be enough; the value of type decides.
        QTest::newRow("ping mentioning pong") << "{\"type\":\"ping\",\"timestamp\":5,\"x\":\"pong\"}" << "S1" << "{}";
        QTest::newRow("pong without quotes test") << "{\"type\":\"ping\",\"timestamp\":5}" << "S1" << "{}";
    }

    void decode()
    {
        QFETCH(QString, text);
        QFETCH(QString, serial);
        QFETCH(QString, expected);
        // Comparing the dumped text checks key order and number spelling as well as the values.
        QCOMPARE(QString::fromStdString(WsCommunicator::decodeStateMessage(text, serial).dump()), expected);
    }

    void latencyLevels_data()
    {
        // Rows must stream exactly the column's type, hence the qint64(...) around each literal.
        QTest::addColumn<qint64>("latency");
        QTest::addColumn<QString>("level");
        QTest::addColumn<LatencyLevel>("rating");
        // The rows sit on both sides of each border, and the lower bound belongs to the
        // better-known higher band: 49 is veryStable, 50 already stable.
        QTest::newRow("0") << qint64(0) << "非常稳定" << LatencyLevel::veryStable;
        QTest::newRow("49") << qint64(49) << "非常稳定" << LatencyLevel::veryStable;
        QTest::newRow("50") << qint64(50) << "稳定" << LatencyLevel::stable;
        QTest::newRow("199") << qint64(199) << "稳定" << LatencyLevel::stable;
        QTest::newRow("200") << qint64(200) << "一般" << LatencyLevel::fair;
        QTest::newRow("499") << qint64(499) << "一般" << LatencyLevel::fair;
        QTest::newRow("500") << qint64(500) << "不稳定" << LatencyLevel::unstable;
    }

    void latencyLevels()
    {
        QFETCH(qint64, latency);
        QFETCH(QString, level);
        QFETCH(LatencyLevel, rating);
        const LatencyInfo info = LatencyInfo::fromLatency(latency);
        QCOMPARE(info.latency, int(latency));
        QCOMPARE(info.levelText(), level);
        QCOMPARE(info.level, rating);
    }

    void checkingIsGrey()
    {
        const LatencyInfo info = LatencyInfo::checking();
        // The latency is 0 here too, which fromLatency would rate veryStable, so callers have to
        // tell the two apart by level.
        QCOMPARE(info.latency, 0);
        QCOMPARE(info.levelText(), QStringLiteral("检测中"));
        QCOMPARE(info.level, LatencyLevel::checking);
    }

    void addressesAndSerials_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("url");  // empty: refused
        QTest::newRow("ipv4") << "192.168.1.20" << "8889" << "ws://192.168.1.20:8889";
        QTest::newRow("trimmed") << " 10.0.0.7 " << "8888" << "ws://10.0.0.7:8888";
        QTest::newRow("host name") << "arm-1.local" << "8888" << "ws://arm-1.local:8888";
        QTest::newRow("path injection") << "10.0.0.7/evil?x=" << "8888" << "";
        QTest::newRow("credentials") << "user@10.0.0.7" << "8888" << "";
        // A port has 16 bits, so 65535 is the highest possible.
        QTest::newRow("port out of range") << "10.0.0.7" << "70000" << "";
        QTest::newRow("port text") << "10.0.0.7" << "http" << "";
        QTest::newRow("empty") << "" << "8888" << "";
    }

    void addressesAndSerials()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, url);
        const auto built = buildLinkUrl(host, port);
        // A refused address has no value; mapping it to an empty string lets one column serve both
        // outcomes.
        QCOMPARE(built ? built->toString() : QString(), url);
    }

    void serialPattern()
    {
        QVERIFY(isValidSerial(QStringLiteral("ARM-01_a.b")));
        QVERIFY(isValidSerial(QString(64, QLatin1Char('A'))));
        QVERIFY(!isValidSerial(QString(65, QLatin1Char('A'))));
        QVERIFY(!isValidSerial(QString()));
        // In many regular expressions "$" also matches before a final newline, so this needs a
        // match of the whole text.
        QVERIFY(!isValidSerial(QStringLiteral("S1\n")));
        QVERIFY(!isValidSerial(QStringLiteral("../x")));
        QVERIFY(!isValidSerial(QStringLiteral("序列号")));
    }

    void timingsAndLimitsDefaults()
    {
        const LinkTimings t;
        // count() compares bare numbers, so a changed unit fails here just as a changed value
        // does.
        QCOMPARE(t.createDelay.count(), 500);
        QCOMPARE(t.heartbeatPeriod.count(), 8000);
        QCOMPARE(t.connectWait.count(), 8000);
        QCOMPARE(t.closeWait.count(), 1000);
        const LinkLimits l;
        QCOMPARE(l.maxMessageBytes, qint64(1 << 20));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestStateDecoding)
#include "test_state_decoding.moc"
