/*
 * Pins down the exact text produced for numbers, strings and nested values, byte for byte. Number
 * formatting is tested directly through number_text and again through the JSON writer, which must
 * agree on finite values. They part on NaN and the infinities: the number functions spell them
 * out, while the writer gives no text or throws. The last test checks that the text conversion in
 * json_read follows the same forms.
 */
#include "utils/json_write.h"
#include "utils/number_text.h"
#include "support/test_class.h"

#include <QTest>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// The largest double below 1e21 and the smallest at or above 1e-6 bound the plain form.
const double kBelow1e21 = std::nextafter(1e21, 0.0);
const double kBelow1e6th = std::nextafter(1e-6, 0.0);

// The writer's text, or "<refused>" when it gives none.
QByteArray written(const Json& value)
{
    // The marker is not valid JSON, so a refusal can't be confused with written output.
    const auto text = json_write::compact(value);
    return text ? QByteArray::fromStdString(*text) : QByteArray("<refused>");
}
}  // namespace

class TestJsonWrite : public QObject {
    Q_OBJECT
private slots:
    void plainForms_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("negative zero") << -0.0 << "-0.0";
        QTest::newRow("whole") << 200.0 << "200.0";
        QTest::newRow("negative fraction") << -2.5 << "-2.5";
        // The sum is not the double nearest 0.3, so it takes 17 significant digits to read back as
        // the same value.
        QTest::newRow("shortest round trip") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("1e-6 plain") << 1e-6 << "0.000001";
        QTest::newRow("1e-5 plain") << 0.00001 << "0.00001";
        QTest::newRow("1.5e-6 plain") << 1.5e-6 << "0.0000015";
        // One step below 1e-6 the form changes to an exponent, written without zero padding: e-7,
        // not e-07.
        QTest::newRow("just below 1e-6") << kBelow1e6th << "9.999999999999997e-7";
        QTest::newRow("1e-7") << 1e-7 << "1e-7";
        QTest::newRow("1.5e-7") << 1.5e-7 << "1.5e-7";
        QTest::newRow("-1.5e-7") << -1.5e-7 << "-1.5e-7";
        QTest::newRow("smallest subnormal") << 5e-324 << "5e-324";
        QTest::newRow("1e16") << 1e16 << "10000000000000000.0";
        QTest::newRow("2^53") << 9007199254740992.0 << "9007199254740992.0";
        // Only the 17 digits 12345678901234568 are needed to identify this double; four zeros then
        // fill the places up to the decimal point.
        QTest::newRow("shortest digits padded") << 123456789012345678901.0 << "123456789012345680000.0";
        QTest::newRow("just below 1e21") << kBelow1e21 << "999999999999999900000.0";
        QTest::newRow("1e21") << 1e21 << "1e+21";
        QTest::newRow("-1e21") << -1e21 << "-1e+21";
        QTest::newRow("1.5e300") << 1.5e300 << "1.5e+300";
        QTest::newRow("largest") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
        QTest::newRow("NaN") << kNan << "NaN";
        QTest::newRow("infinity") << kInf << "Infinity";
        QTest::newRow("-infinity") << -kInf << "-Infinity";
    }
    void plainForms()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(number_text::plain(value), expected);
        // Non-finite values stop at the text check, because the writer refuses them and NaN would
        // not equal itself after parsing.
        if (std::isfinite(value)) {
            QCOMPARE(written(Json(value)), expected.toLatin1());
            // The == treats -0.0 and 0.0 as equal, so the sign of zero is guarded by the text
            // comparisons above.
            QVERIFY(std::strtod(expected.toLatin1().constData(), nullptr) == value);  // reads back the same
        }
    }

    void fixedForms_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one decimal") << 1.26 << 1 << "1.3";
        // 0.25 is exact in binary, so this is a true tie; rounding half to even would give 0.2.
        QTest::newRow("half away from zero") << 0.25 << 1 << "0.3";
        // The double nearest 0.15 lies slightly below it, so there is no tie and it rounds down.
        QTest::newRow("binary value below the half") << 0.15 << 1 << "0.1";
        QTest::newRow("exact tie at three") << 0.0625 << 3 << "0.063";
        QTest::newRow("negative tie") << -2.5 << 0 << "-3";
        // The sign survives even when every remaining digit is zero.
        QTest::newRow("negative rounds to zero") << -0.0001 << 2 << "-0.00";
        QTest::newRow("negative zero") << -0.0 << 1 << "-0.0";
        QTest::newRow("tiny") << 1e-7 << 3 << "0.000";
        // Fixed form prints the exact stored value, 1e21 minus 131072, where the plain form pads
        // its shortest digits with zeros.
        QTest::newRow("just below 1e21 exact") << kBelow1e21 << 1 << "999999999999999868928.0";
        // From 1e21 on, the requested number of decimals no longer matters and the exponent form
        // is used.
        QTest::newRow("1e21") << 1e21 << 2 << "1e+21";
        QTest::newRow("-1e21") << -1e21 << 1 << "-1e+21";
        QTest::newRow("1e308") << 1e308 << 1 << "1e+308";
        QTest::newRow("NaN") << kNan << 1 << "NaN";
        QTest::newRow("-infinity") << -kInf << 2 << "-Infinity";
    }
    void fixedForms()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, expected);
        QCOMPARE(number_text::fixed(value, decimals), expected);
    }

    void layout()
    {
        Json inner = Json::object();
        // "z" goes in before "a" and must come out first: keys keep insertion order and are not
        // sorted.
        inner["z"] = 1;
        inner["a"] = Json::array({2.5, nullptr, true, false, Json::array(), Json::object()});
        Json command = Json::object();
        command["type"] = "set_tf";
        command["x"] = 0.00001;
        command["y"] = -0.0;
        command["z"] = 1e-7;
        command["qw"] = 1.0;
        // An integer is written without a fraction, while the floating 1.0 above keeps its ".0".
        command["can_id"] = 2;
        // The two integer limits need more digits than a double holds, so they come out right only
        // if integers are never converted to floating point.
        command["big"] = std::numeric_limits<std::uint64_t>::max();
        command["low"] = std::numeric_limits<std::int64_t>::min();
        command["inner"] = inner;
        QCOMPARE(written(command),
                 QByteArray(R"({"type":"set_tf","x":0.00001,"y":-0.0,"z":1e-7,"qw":1.0,"can_id":2,)"
                                            R"("big":18446744073709551615,"low":-9223372036854775808,)"
                                            R"("inner":{"z":1,"a":[2.5,null,true,false,[],{}]}})"));
    }

    void strings_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain") << QByteArray("abc") << QByteArray(R"("abc")");
        // Plain literals: moc misreads a raw string holding a quote and a backslash.
        QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
        QTest::newRow("short escapes") << QByteArray("\b\f\n\r\t") << QByteArray(R"("\b\f\n\r\t")");
        QTest::newRow("other controls") << QByteArray("\x01\x1f", 2) << QByteArray(R"("\u0001\u001f")");
        // The explicit length carries the zero byte into the array; without it the text would end
        // after "a".
        QTest::newRow("nul") << QByteArray("a\0b", 3) << QByteArray(R"("a\u0000b")");
        QTest::newRow("slash and DEL as they are") << QByteArray("/\x7f") << QByteArray("\"/\x7f\"");
        QTest::newRow("UTF-8 as it is") << QByteArray("左臂 😀") << QByteArray("\"左臂 😀\"");
        // The literal is split because a hex escape would otherwise take the following "b" as
        // another digit.
        QTest::newRow("stray byte replaced") << QByteArray("a\xff" "b") << QByteArray("\"a\xEF\xBF\xBD" "b\"");
        // Replacement goes byte by byte: these two bytes of an unfinished three-byte sequence
        // become two U+FFFD, and the three-byte surrogate below becomes three.
        QTest::newRow("cut sequence replaced") << QByteArray("\xE4\xB8") << QByteArray("\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
        QTest::newRow("surrogate replaced") << QByteArray("\xED\xA0\x80") << QByteArray("\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
        QTest::newRow("overlong replaced") << QByteArray("\xC0\xAF") << QByteArray("\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
    }
    void strings()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        // Passing the size keeps embedded zero bytes, which the "nul" row depends on.
        const std::string s(text.constData(), size_t(text.size()));
        QCOMPARE(written(Json(s)), expected);
        // Keys are written the same way.
        Json object = Json::object();
        object[s] = 1;
        QCOMPARE(written(object), "{" + expected + ":1}");
    }

    void nonFiniteIsRefused_data()
    {
        QTest::addColumn<double>("number");
        QTest::newRow("NaN") << kNan;
        QTest::newRow("infinity") << kInf;
        QTest::newRow("-infinity") << -kInf;
    }
    void nonFiniteIsRefused()
    {
        QFETCH(double, number);
        Json nested = Json::object();
        nested["type"] = "set_joint";
        // The bad number sits in the second row, behind a valid one, so a check of just the top
        // level or the first element would miss it.
        nested["rows"] = Json::array({Json::object({{"ok", 1.0}}), Json::object({{"bad", number}})});
        // Each number is tried bare, inside an array and deep inside an object; one bad value
        // refuses the whole text, with no partial output.
        for (const Json& value : {Json(number), Json::array({0.0, number}), nested}) {
            QCOMPARE(written(value), QByteArray("<refused>"));
            // The same refusal reaches callers in two ways: compact returns an empty result,
            // requireText throws.
            QVERIFY_THROWS_EXCEPTION(JsonWriteError, json_write::requireText(value));
        }
    }

    void anyTextUsesTheSameForms()
    {
        QCOMPARE(json_read::toAnyText(Json(0.00001)).value_or("<none>"), QStringLiteral("0.00001"));
        QCOMPARE(json_read::toAnyText(Json(2)).value_or("<none>"), QStringLiteral("2"));
        QCOMPARE(json_read::toAnyText(Json::array({1e-7, "a"})).value_or("<none>"), QStringLiteral(R"([1e-7,"a"])"));
        QCOMPARE(json_read::toAnyText(Json(kNan)).value_or("<none>"), QStringLiteral("NaN"));
        // A bare NaN converts to text, but inside an array it yields no value, as the JSON writer
        // would refuse it.
        QCOMPARE(json_read::toAnyText(Json::array({kNan})).value_or("<none>"), QStringLiteral("<none>"));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestJsonWrite)
#include "test_json_write.moc"
