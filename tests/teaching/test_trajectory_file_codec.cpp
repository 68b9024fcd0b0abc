// The trajectory file's direct writer and one-pass reader against the general JSON writer and
// reader they replace: the same bytes out, the same trajectory or error in.
#include "models/taught_trajectory_file.h"
#include "utils/iso_date_time.h"
#include "utils/json_append.h"
#include "utils/json_write.h"
#include "utils/number_text.h"
#include "support/test_class.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The file as the general writer lays out the same object.
QByteArray generalEncode(const SavedTrajectory& trajectory, const QDateTime& createdAt)
{
    // Builds the expected bytes through a Json tree. Keys are written in the order they are
    // inserted, so name, created_at and points must be assigned in the order the direct writer
    // emits them.
    Json points = Json::array();
    for (const JointFrame& frame : trajectory.points) {
        Json values = Json::array();
        for (double value : frame) {
            values.push_back(value);
        }
        points.push_back(std::move(values));
    }
    Json root = Json::object();
    root["name"] = trajectory.name.toStdString();
    // Milliseconds are scaled to the microseconds this call takes: the 7 ms in kCreated become
    // 7000.
    root["created_at"] =
        IsoDateTime::fromMicrosSinceEpoch(createdAt.toLocalTime().toMSecsSinceEpoch() * 1000, false).toIso().toStdString();
    root["points"] = std::move(points);
    const auto text = json_write::compact(root);
    // An empty result means the general writer refused the tree; it becomes the same marker that
    // encoded() returns, so two refusals compare equal.
    return text ? QByteArray::fromStdString(*text) : QByteArray("<refused>");
}

// Turns the direct writer's exception into the marker used by generalEncode(). Other exception
// types pass through and fail the test.
QByteArray encoded(const SavedTrajectory& trajectory, const QDateTime& createdAt)
{
    try {
        return taught_trajectory_file::encode(trajectory, createdAt);
    } catch (const taught_trajectory_file::WriteError&) {
        return "<refused>";
    }
}

// A trajectory, or the error's kind and text, with every value's bits (the sign of zero too).
template<typename Read>
QString outcome(Read read)
{
    // Flattens a result into one string so that a single comparison covers success and failure
    // alike. Values are written as hexadecimal bits, because -0.0 == 0.0 would hide a lost sign:
    // 0.0 gives "0," while -0.0 gives "8000000000000000,". The "format" and "read" prefixes keep
    // the two error kinds apart even if their messages match.
    try {
        const SavedTrajectory t = read();
        QString text = QStringLiteral("ok ") + t.name;
        for (const JointFrame& frame : t.points) {
            text += QLatin1Char('|');
            for (double v : frame) {
                quint64 bits = 0;
                std::memcpy(&bits, &v, sizeof bits);
                text += QString::number(bits, 16) + QLatin1Char(',');
            }
        }
        return text;
    } catch (const taught_trajectory_file::FormatError& e) {
        return QStringLiteral("format ") + e.message();
    } catch (const taught_trajectory_file::ReadError& e) {
        return QStringLiteral("read ") + e.message();
    }
}

// One fixed time for every row; its 7 ms make a fraction with leading zeros, which is easy to
// write wrongly.
const QDateTime kCreated(QDate(2026, 3, 1), QTime(9, 15, 42, 7));

}  // namespace

class TestTrajectoryFileCodec : public QObject {
    Q_OBJECT
private slots:
    // The number text appended in place is the text the general writer uses, on hand-picked
    // edges and on a spread of random bit patterns.
    void numberTextMatches()
    {
        // Several entries are the doubles right beside a boundary, such as the one just below
        // 1e21. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it is stored as
        // 9007199254740992.
        std::vector<double> values{0.0, -0.0, 1e308, -1e308, std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::min(), std::nextafter(std::numeric_limits<double>::min(), 0.0),
                                   1e21, std::nextafter(1e21, 0.0), 1e-6, std::nextafter(1e-6, 0.0), 1e-7, 0.1 + 0.2,
                                   123456789012345678901.0, 9007199254740993.0, 1.0 / 3.0, -3.141592653589793, 100.0,
                                   1e20, 12345.678, kNan, kInf, -kInf};
        // A fixed seed gives the same patterns on every run, so a failure can be repeated.
        std::mt19937_64 bits(7);
        for (int i = 0; i < 100000; ++i) {
            const quint64 pattern = bits();
            double v = 0;
            // Copying the bits reaches subnormals, infinities and NaNs as well as ordinary values.
            std::memcpy(&v, &pattern, sizeof v);
            values.push_back(v);
            // Random bit patterns are seldom whole numbers, so this adds signed integers of widely
            // varying size. The shift is 0 to 59, below the 64-bit width; at 59 only -16 to 15
            // remain.
            values.push_back(double(qint64(pattern) >> (pattern % 60)));
        }
        for (double v : values) {
            // The leading "x" shows that the function appends and leaves the existing text alone.
            std::string appended = "x";
            json_append::appendPlainAscii(appended, v);
            QCOMPARE(QByteArray::fromStdString(appended), QByteArray("x") + QByteArray::fromStdString(number_text::plainAscii(v)));
        }
    }

    void writerGivesTheSameBytes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<JointFrame>>("frames");
        const double denorm = std::numeric_limits<double>::denorm_min();
        // Covers the sign of zero, both signs of the smallest subnormal, the largest negative
        // double, and 0.30000000000000004, which needs all 17 digits to read back unchanged.
        QTest::newRow("awkward values") << QStringLiteral("轨迹 1")
                                        << QList<JointFrame>{{-0.0, 1e308, denorm, -denorm, 1e-7, 0.30000000000000004},
                                                             {1e21, 1e20, -1.7976931348623157e308, 2.5e-308, 3.0, 1e-6}};
        QTest::newRow("markup and escapes") << QStringLiteral("<b>\"a\\b\"</b>\n\t\x01 😀")
                                            << QList<JointFrame>{{0, 0, 0, 0, 0, 0}};
        // A QString can hold half of a surrogate pair although it has no valid UTF-8 form, so both
        // writers must treat it alike.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QList<JointFrame>{{1, 2, 3}};
        QTest::newRow("no frames") << QString() << QList<JointFrame>{};
        // Frames of 0 and 7 values show that the writer takes a frame's length as it comes and
        // does not insist on six.
        QTest::newRow("empty and long frames") << QStringLiteral("x") << QList<JointFrame>{{}, {1, 2, 3, 4, 5, 6, 7}};
        // The NaN sits in the second frame, so the refusal has to work after a good frame has
        // already been passed.
        QTest::newRow("NaN refused") << QStringLiteral("n") << QList<JointFrame>{{0, 0, 0, 0, 0, 0}, {0, kNan, 0, 0, 0, 0}};
        QTest::newRow("infinity refused") << QStringLiteral("n") << QList<JointFrame>{{-kInf, 0, 0, 0, 0, 0}};
    }
    void writerGivesTheSameBytes()
    {
        QFETCH(QString, name);
        QFETCH(QList<JointFrame>, frames);
        const SavedTrajectory trajectory{name, frames};
        QCOMPARE(encoded(trajectory, kCreated), generalEncode(trajectory, kCreated));
    }

    // Whatever the text, the reader gives what the general reader gives: its own plain shape is
    // read in one pass, anything else is left to the general reader.
    void readerMatchesTheGeneralReader_data()
    {
        QTest::addColumn<QByteArray>("text");
        const auto row = [](const char* name, const QByteArray& text) { QTest::newRow(name) << text; };
        const SavedTrajectory awkward{QStringLiteral("示教 \"1\""),
                                      {{-0.0, 1e-300, 5e-324, -2.2250738585072014e-308, 1e-7, 0.1},
                                       {3.14, -2.181662, 2.181662, -3.0, 1.570796, -1.570796}}};
        // Made by the direct writer itself, so this is the shape an exported file has. A refusal
        // here would throw while the table is being built.
        row("exported", taught_trajectory_file::encode(awkward, kCreated));
        row("exported, no escapes", taught_trajectory_file::encode({QStringLiteral("拾取 A"), awkward.points}, kCreated));
        row("spaces everywhere", " \r\n{ \"name\" : \"a\" , \"created_at\" : null ,\t\"points\" : [ [ 0 , 1 , 2 , 0 , 0 , 0 ] ] } \n");
        row("integers and exponents", R"({"points":[[-0,0,1,-1,1E0,1e-1],[0.5e+0,-0e5,2E-2,0,0,0]]})");
        // 2^64, one more than the largest unsigned 64-bit integer; the next row is one below the
        // smallest signed one, and the row after that fits unsigned but not signed.
        row("integer beyond 2^64", R"({"points":[[18446744073709551616,0,0,0,0,0]]})");
        row("integer beyond -2^63", R"({"points":[[-9223372036854775809,0,0,0,0,0]]})");
        row("2^63", R"({"points":[[9223372036854775808,0,0,0,0,0]]})");
        // 1e-400 is far below the smallest subnormal, about 4.94e-324, so the nearest double is
        // zero even though the digits are not.
        row("underflow to zero", R"({"points":[[1e-400,0,0,0,0,0]]})");
        row("smallest subnormal", R"({"points":[[4.9406564584124654e-324,0,0,0,0,0]]})");
        row("overflow", R"({"name":"a","points":[[1e400,0,0,0,0,0]]})");
        row("leading zero", R"({"points":[[01,0,0,0,0,0]]})");
        row("bare point", R"({"points":[[1.,0,0,0,0,0]]})");
        row("plus sign", R"({"points":[[+1,0,0,0,0,0]]})");
        row("escaped name", R"({"name":"\u4e2d\n","points":[[0,0,0,0,0,0]]})");
        // The byte C3 opens a two-byte sequence, but 28 is an ordinary "(" and cannot continue it.
        row("bad UTF-8 name", "{\"name\":\"\xC3\x28\",\"points\":[[0,0,0,0,0,0]]}");
        row("control character in name", "{\"name\":\"a\x01\",\"points\":[[0,0,0,0,0,0]]}");
        row("duplicate name", R"({"name":"a","name":"b","points":[[0,0,0,0,0,0]]})");
        // The first list holds a 9 and the second only zeros, so the outcome shows which of the
        // two was kept.
        row("duplicate points", R"({"points":[[9,0,0,0,0,0]],"points":[[0,0,0,0,0,0]]})");
        row("extra key", R"({"name":"a","x":{"y":[[[[[[[[1]]]]]]]]},"points":[[0,0,0,0,0,0]]})");
        row("created_at a number", R"({"created_at":5,"points":[[0,0,0,0,0,0]]})");
        row("name a number", R"({"name":5,"points":[[0,0,0,0,0,0]]})");
        row("name null", R"({"name":null,"points":[[0,0,0,0,0,0]]})");
        row("points null", R"({"name":"a","points":null})");
        row("points empty", R"({"name":"a","points":[]})");
        row("empty frame", R"({"points":[[]]})");
        row("five values", R"({"points":[[0,0,0,0,0]]})");
        // 1.6 in the fifth place lies just above the 1.570796 that the awkward frame has there.
        row("beyond a driver limit", R"({"points":[[0,0,0,0,1.6,0]]})");
        row("text value", R"({"points":[["0",0,0,0,0,0]]})");
        row("frame not a list", R"({"points":[5]})");
        row("trailing comma", R"({"points":[[0,0,0,0,0,0],]})");
        row("trailing text", R"({"points":[[0,0,0,0,0,0]]} x)");
        row("two roots", R"({"points":[[0,0,0,0,0,0]]}{})");
        row("byte order mark", "\xEF\xBB\xBF{\"points\":[[0,0,0,0,0,0]]}");
        row("truncated", R"({"name":"a","points":[[0,0,0,0,0,0])");
        row("empty object", "{}");
        row("root array", "[[0,0,0,0,0,0]]");
        // A reader that recurses once per bracket could run out of stack on 100,000 of them.
        row("deep", QByteArray(100000, '['));
        // The length is given because a QByteArray built from a plain C string would stop at the
        // NUL. The object takes 26 bytes and the NUL is the 27th.
        row("nul inside", QByteArray("{\"points\":[[0,0,0,0,0,0]]}\0", 27));
    }
    void readerMatchesTheGeneralReader()
    {
        QFETCH(QByteArray, text);
        const QString fallback = QStringLiteral("导入轨迹");
        // Both readers get the same second argument, so a name taken from it compares equal.
        // outcome() also turns their exceptions into text, which makes the error message part of
        // the comparison.
        const QString fast = outcome([&] { return taught_trajectory_file::decode(text, fallback); });
        const QString general = outcome([&] { return taught_trajectory_file::decodeWithGeneralReader(text, fallback); });
        QCOMPARE(fast, general);
    }

    // Export then import gives back every value's bits.
    void roundTripKeepsBits()
    {
        std::mt19937_64 bits(11);
        // Angles stay within 1.5 of zero, short of the 1.6 that the reader table uses as a value
        // beyond a limit.
        std::uniform_real_distribution<double> angle(-1.5, 1.5);
        SavedTrajectory trajectory{QStringLiteral("r"), {}};
        for (int i = 0; i < 2000; ++i) {
            trajectory.points.append({angle(bits), angle(bits), angle(bits), angle(bits), angle(bits), angle(bits)});
        }
        // Random angles will hardly produce these: a negative zero, the smallest subnormal and a
        // value normally written with an exponent.
        trajectory.points.append({-0.0, 5e-324, 1e-7, 0, 0, 0});
        const SavedTrajectory back =
            taught_trajectory_file::decode(taught_trajectory_file::encode(trajectory, kCreated), QString());
        // Compared through outcome(), since comparing doubles with == would accept 0.0 in place of
        // -0.0.
        QCOMPARE(outcome([&] { return back; }), outcome([&] { return trajectory; }));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestTrajectoryFileCodec)
#include "test_trajectory_file_codec.moc"
