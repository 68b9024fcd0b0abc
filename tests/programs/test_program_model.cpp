/*
 * Checks the program model and its file storage: the exact JSON text a program is written as, what
 * reading accepts, fills in or refuses, and how edits carry fields over. Most checks push a
 * program through deserialize and serialize and compare exact text, since key order and number
 * form count as part of the format. File checks go through program_file in a temporary directory,
 * so they leave nothing behind. Repeated block ids are tested twice, through Program::fromJson and
 * on UniqueBlockIds directly, where the number of lookups is bounded as well.
 */
#include "models/program.h"
#include "models/program_file.h"
#include "models/unique_block_ids.h"
#include "support/test_class.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace {

// Malformed text makes Json::parse throw, so a typo in a test literal ends the test instead of
// giving an empty value.
Json parseJson(const char* text)
{
    return Json::parse(text);
}

// Puts one text in both time fields, so a single row can check createdAt and updatedAt. The text
// goes in unescaped and must hold no quote or backslash.
QByteArray programWithTime(const QByteArray& createdAt)
{
    return R"({"id":"p","name":"n","createdAt":")" + createdAt + R"(","updatedAt":")" + createdAt + R"("})";
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row and reads the columns with QFETCH.
class TestProgramModel : public QObject {
    Q_OBJECT
private slots:
    // Compares whole bytes, so a changed key order, a lost ".0" or an escaped Chinese character
    // fails here even if the program would still read back equal.
    void fileTextIsExact()
    {
        Json all = Json::object();
        all["1"] = 12.5;
        all["2"] = -30.0;
        // allJoints is added after the default keys and must therefore come last in the written
        // params: keys keep the order they were inserted in, not alphabetical order.
        Json joint = Block::getDefaultParams(BlockType::moveJoint);
        joint["allJoints"] = all;
        // Covers a null description, a block built without params, which is written as {}, and two
        // time forms: local with milliseconds and UTC with microseconds.
        const Program program(QStringLiteral("1741327509123"), QStringLiteral("演示"), QStringLiteral("Anonymous"),
                              std::nullopt,
                              {Block(QStringLiteral("1"), BlockType::moveJoint, joint),
                               Block(QStringLiteral("2"), BlockType::moveToPose, Block::getDefaultParams(BlockType::moveToPose)),
                               Block(QStringLiteral("3"), BlockType::playTrajectory, Block::getDefaultParams(BlockType::playTrajectory)),
                               Block(QStringLiteral("4"), BlockType::backToZero)},
                              IsoDateTime::parse("2025-03-07T14:05:09.123"), IsoDateTime::parse("2025-03-07T14:05:09.123456Z"));
        const QByteArray expected =
            R"({"id":"1741327509123","name":"演示","author":"Anonymous","description":null,"blocks":[)"
            R"({"id":"1","type":"moveJoint","params":{"jointId":1,"position":0.0,"allJoints":{"1":12.5,"2":-30.0}}},)"
            R"({"id":"2","type":"moveToPose","params":{"x":0.0,"y":0.0,"z":200.0,"qw":1.0,"qx":0.0,"qy":0.0,"qz":0.0,"planMode":"joint"}},)"
            R"({"id":"3","type":"playTrajectory","params":{"trajectoryName":"","trajectoryIndex":-1}},)"
            R"({"id":"4","type":"backToZero","params":{}}],)"
            R"("createdAt":"2025-03-07T14:05:09.123","updatedAt":"2025-03-07T14:05:09.123456Z"})";
        QCOMPARE(program.serialize(), expected);

        // Reading the text back must give an equal program, and writing that one again must give
        // the same bytes, so repeated saves do not drift.
        const Program back = Program::deserialize(program.serialize());
        QVERIFY(back == program);
        QCOMPARE(back.serialize(), expected);
        // Integers stay integers: a written 1 reads back as the integer 1.
        QVERIFY(back.blocks()[0].params()["jointId"].is_number_integer());
        // The ".0" in the file is what keeps this a float: written as a bare 0 it would read back
        // as an integer.
        QVERIFY(back.blocks()[0].params()["position"].is_number_float());
    }

    // Pins the number forms at the edges where plain digits give way to an exponent. 0.00001 and
    // 1e16 are written out in full, while 1e-7 and 1e21 take an exponent, the latter with a plus
    // sign.
    void paramNumbersAsWritten()
    {
        Json params = Json::object();
        params["x"] = 0.00001;
        params["y"] = 1e-7;
        params["z"] = 1e21;
        params["qw"] = 1e16;
        // Negative zero keeps its sign and its fraction, and is written as -0.0.
        params["qx"] = -0.0;
        // An integer gets no fraction, so -1 stays distinct from -1.0.
        params["trajectoryIndex"] = -1;
        const Program program(QStringLiteral("p"), QStringLiteral("n"), QStringLiteral("a"), std::nullopt,
                              {Block(QStringLiteral("1"), BlockType::moveToPose, params)},
                              IsoDateTime::parse("2025-03-07T14:05:09.123"), IsoDateTime::parse("2025-03-07T14:05:09.123"));
        const QByteArray text = program.serialize();
        QVERIFY2(text.contains(R"("params":{"x":0.00001,"y":1e-7,"z":1e+21,"qw":10000000000000000.0,"qx":-0.0,"trajectoryIndex":-1})"),
                 text.constData());
        QVERIFY(Program::deserialize(text) == program);
    }

    // JSON has no form for NaN or infinity, so both kinds of non-finite value get a row.
    void nonFiniteProgramIsNotSaved_data()
    {
        QTest::addColumn<double>("angle");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    }
    // A refused save must leave the earlier file as it was. A good program is saved first, then a
    // bad one is written to the same path, and the bytes and the directory listing are compared
    // afterwards.
    void nonFiniteProgramIsNotSaved()
    {
        // A joint recorded from the arm at 1e308 rad becomes an infinite angle in degrees.
        QFETCH(double, angle);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.arm"));
        Json params = Block::getDefaultParams(BlockType::moveJoint);
        const Program good(QStringLiteral("1"), QStringLiteral("n"), QStringLiteral("a"), std::nullopt,
                           {Block(QStringLiteral("1"), BlockType::moveJoint, params)});
        program_file::write(path, good);
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray saved = before.readAll();
        // Closed here so that the second write does not meet an open handle, and so that the same
        // QFile can be opened again below to read from the start.
        before.close();

        // The bad number sits one level down, inside allJoints, so a check of the top-level params
        // alone would miss it. Joint 1 stays valid beside it.
        params["allJoints"] = Json::object({{"1", 12.5}, {"2", angle}});
        Program::Changes changes;
        changes.blocks = std::vector<Block>{Block(QStringLiteral("1"), BlockType::moveJoint, params)};
        // Building the bad program is allowed; the refusal is expected from the write.
        const Program bad = good.copyWith(changes);
        try {
            program_file::write(path, bad);
            // QFAIL records the failure and returns, so the checks after the catch run only when
            // the write threw.
            QFAIL("a program with a non-finite number must not be saved");
        } catch (const ProgramFileError& e) {
            QCOMPARE(e.message(), QStringLiteral("程序参数含无效数值（NaN 或无穷大）"));
        }
        QVERIFY(before.open(QIODevice::ReadOnly));
        QCOMPARE(before.readAll(), saved);
        // A temporary file left over from the refused write would show up as a second entry.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("p.arm")});
    }

    // Each row gives the text read, the text expected when written again, and whether the time
    // counts as UTC. Z or an offset makes it UTC; a time with neither stays local.
    void timesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<bool>("utc");
        QTest::newRow("milliseconds") << QByteArray("2025-03-07T14:05:09.123") << QByteArray("2025-03-07T14:05:09.123") << false;
        QTest::newRow("microseconds") << QByteArray("2025-03-07T14:05:09.123456") << QByteArray("2025-03-07T14:05:09.123456") << false;
        // One microsecond needs all six digits with leading zeros. Shortened to three digits it
        // would be written as .000 and lost.
        QTest::newRow("micro below a milli") << QByteArray("2025-03-07T14:05:09.000001") << QByteArray("2025-03-07T14:05:09.000001") << false;
        QTest::newRow("Z") << QByteArray("2025-03-07T14:05:09.123Z") << QByteArray("2025-03-07T14:05:09.123Z") << true;
        QTest::newRow("Z micro") << QByteArray("2025-03-07T14:05:09.123456Z") << QByteArray("2025-03-07T14:05:09.123456Z") << true;
        // 14:05 at +02:00 is 12:05 UTC. The offset itself is not kept, and the fraction .5 is
        // padded to .500.
        QTest::newRow("offset") << QByteArray("2025-03-07T14:05:09.5+02:00") << QByteArray("2025-03-07T12:05:09.500Z") << true;
        // A negative offset is added to reach UTC: 20:00 plus 5:30 is 01:30 the next day, which
        // here also moves the month and the year.
        QTest::newRow("negative offset over midnight") << QByteArray("2024-12-31T20:00:00-05:30") << QByteArray("2025-01-01T01:30:00.000Z") << true;
        QTest::newRow("basic offset") << QByteArray("2025-03-07T14:05:09+0100") << QByteArray("2025-03-07T13:05:09.000Z") << true;
        QTest::newRow("blank separator") << QByteArray("2025-03-07 14:05:09") << QByteArray("2025-03-07T14:05:09.000") << false;
        // Missing time parts count as zero, so a bare date is local midnight.
        QTest::newRow("date only") << QByteArray("2025-03-07") << QByteArray("2025-03-07T00:00:00.000") << false;
        QTest::newRow("minutes only") << QByteArray("2025-03-07T14:05") << QByteArray("2025-03-07T14:05:00.000") << false;
        // The seventh digit is dropped, not rounded: .1234567 gives .123456, where rounding would
        // give .123457.
        QTest::newRow("seven digits truncated") << QByteArray("2025-03-07T14:05:09.1234567") << QByteArray("2025-03-07T14:05:09.123456") << false;
        QTest::newRow("basic form") << QByteArray("20250307T140509") << QByteArray("2025-03-07T14:05:09.000") << false;
        QTest::newRow("leap day") << QByteArray("2024-02-29T00:00:00.000") << QByteArray("2024-02-29T00:00:00.000") << false;
        QTest::newRow("expanded year") << QByteArray("+012345-01-01T00:00:00Z") << QByteArray("+012345-01-01T00:00:00.000Z") << true;
        // A year outside the four-digit range is written with a sign and six digits, so -0001
        // becomes -000001.
        QTest::newRow("year before year 0") << QByteArray("-0001-06-15T08:00:00.5") << QByteArray("-000001-06-15T08:00:00.500") << false;
        // The expanded form is not kept when four digits are enough: +002025 is written as 2025.
        QTest::newRow("expanded four-digit year") << QByteArray("+002025-03-07T14:05:09Z") << QByteArray("2025-03-07T14:05:09.000Z") << true;
    }
    // The first read checks the parsed value and its written form. The second read starts from
    // that written form, which must name the same instant and be written the same way again.
    void timesRoundTrip()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, written);
        QFETCH(bool, utc);
        const Program p = Program::deserialize(programWithTime(text));
        QCOMPARE(p.createdAt().isUtc(), utc);
        QCOMPARE(p.createdAt().toIso().toUtf8(), written);
        const Program back = Program::deserialize(p.serialize());
        QVERIFY(back.createdAt() == p.createdAt());
        // Checking updatedAt on the second program covers the other time field through both a read
        // and a write.
        QCOMPARE(back.updatedAt().toIso().toUtf8(), written);
    }

    // Compares with a fixed count of microseconds, because a round trip alone would not notice an
    // offset applied in the wrong direction both ways.
    void utcInstantIsRight()
    {
        const auto t = IsoDateTime::parse("2025-03-07T14:05:09.123456+02:00");
        // A failed parse must stop the test here, before t is dereferenced below.
        QVERIFY(t);
        // 2025-03-07T12:05:09.123456Z
        QCOMPARE(t->microsSinceEpoch(), Q_INT64_C(1741349109123456));
        // Turning the instant into a local time must not move it, whatever time zone the machine
        // running the test is in.
        const auto local = IsoDateTime::fromMicrosSinceEpoch(t->microsSinceEpoch(), false);
        QCOMPARE(local.microsSinceEpoch(), t->microsSinceEpoch());
    }

    // An empty message column means that any JsonFormatError will do. A filled one must match
    // exactly and names the field at fault.
    void readFailures_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("not json") << QByteArray("{") << QString();
        QTest::newRow("array") << QByteArray("[]") << QString();
        QTest::newRow("empty") << QByteArray("") << QString();
        QTest::newRow("no id") << QByteArray(R"({"name":"n"})") << QStringLiteral("缺少或非法字段: id");
        QTest::newRow("numeric id") << QByteArray(R"({"id":1,"name":"n"})") << QStringLiteral("缺少或非法字段: id");
        QTest::newRow("null name") << QByteArray(R"({"id":"1","name":null})") << QStringLiteral("缺少或非法字段: name");
        // A field of the wrong type is refused, not replaced by a default; defaults are for absent
        // or null fields.
        QTest::newRow("blocks object") << QByteArray(R"({"id":"1","name":"n","blocks":{}})") << QString();
        QTest::newRow("block not object") << QByteArray(R"({"id":"1","name":"n","blocks":[1]})") << QString();
        // A block's missing id gives the same message as a program's missing id, without saying
        // which block it was.
        QTest::newRow("block without id") << QByteArray(R"({"id":"1","name":"n","blocks":[{"type":"wait"}]})") << QStringLiteral("缺少或非法字段: id");
        QTest::newRow("params array") << QByteArray(R"({"id":"1","name":"n","blocks":[{"id":"a","params":[]}]})") << QString();
        QTest::newRow("bad time") << QByteArray(R"({"id":"1","name":"n","createdAt":"yesterday"})") << QString();
        QTest::newRow("numeric time") << QByteArray(R"({"id":"1","name":"n","updatedAt":1741327509})") << QString();
        QTest::newRow("month 13") << QByteArray(R"({"id":"1","name":"n","createdAt":"2025-13-01T00:00:00"})") << QString();
        // The day is checked against its month: February 30 fails, while the leap day row of
        // timesRoundTrip passes.
        QTest::newRow("feb 30") << QByteArray(R"({"id":"1","name":"n","createdAt":"2025-02-30"})") << QString();
        // The time is complete at Z, so the extra x shows that the whole text has to match and not
        // just its start.
        QTest::newRow("trailing junk") << QByteArray(R"({"id":"1","name":"n","createdAt":"2025-02-03T10:00:00Zx"})") << QString();
        // The brackets balance and the text is well-formed JSON, so nesting depth is the only
        // reason to refuse it: 100 arrays inside the four levels of program, blocks, block and
        // params.
        QTest::newRow("too deep") << QByteArray(R"({"id":"1","name":"n","blocks":[{"id":"a","params":{"x":)") + QByteArray(100, '[')
                                         + QByteArray(100, ']') + "}}]}" << QString();
    }
    // Only JsonFormatError is caught, so an exception of another type escaping from the JSON
    // library fails the row.
    void readFailures()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try {
            Program::deserialize(text);
            QFAIL("read should fail");
        } catch (const JsonFormatError& e) {
            if (!message.isEmpty()) {
                QCOMPARE(e.message(), message);
            }
        }
    }

    // A null author is treated like an absent one, unlike a null name, which readFailures expects
    // to be refused.
    void missingFieldsGetDefaults()
    {
        // Taken before the read, so times filled in during the read cannot be earlier. The checks
        // use >= because both may fall on the same microsecond.
        const IsoDateTime before = IsoDateTime::nowLocal();
        const Program p = Program::deserialize(R"({"id":"1","name":"n","author":null})");
        QCOMPARE(p.author(), QStringLiteral("Anonymous"));
        QVERIFY(!p.description());
        QVERIFY(p.blocks().empty());
        QVERIFY(!p.createdAt().isUtc());
        QVERIFY(p.createdAt().microsSinceEpoch() >= before.microsSinceEpoch());
        QVERIFY(p.updatedAt().microsSinceEpoch() >= before.microsSinceEpoch());
    }

    // Block types are read leniently: an unknown name and a number both become moveJoint instead
    // of failing the whole program.
    void unknownTypeAndNullParams()
    {
        const Program p = Program::deserialize(
            R"({"id":"1","name":"n","blocks":[{"id":"a","type":"fly","params":{"speed":3}},)"
            R"({"id":"b","params":null},{"id":"c","type":7}]})");
        QCOMPARE(p.blocks().size(), size_t(3));
        QCOMPARE(p.blocks()[0].type(), BlockType::moveJoint);
        // The params of an unknown type are kept as read and no moveJoint defaults are mixed in.
        // The description below supplies joint 1 and 0.0 itself.
        QCOMPARE(p.blocks()[0].params().dump(), std::string(R"({"speed":3})"));
        QCOMPARE(p.blocks()[0].description(), QStringLiteral("J1 → 0.0°"));
        QVERIFY(p.blocks()[1].params().is_object() && p.blocks()[1].params().empty());
        QCOMPARE(p.blocks()[2].type(), BlockType::moveJoint);
    }

    // The first block with an id keeps it, and a later one takes the first free suffix counting
    // from 2. Only ids already placed count, so a generated id can push aside one that is read
    // afterwards.
    void repeatedBlockIdsMadeUnique_data()
    {
        QTest::addColumn<QStringList>("read");
        QTest::addColumn<QStringList>("expected");
        // The second a becomes a-2, so the a-2 read next is already taken and becomes a-2-2. The
        // last a finds a-2 taken and gets a-3.
        QTest::newRow("generated id read later") << QStringList{"a", "a", "a-2", "b", "a"}
                                                 << QStringList{"a", "a-2", "a-2-2", "b", "a-3"};
        QTest::newRow("generated id read first") << QStringList{"a-2", "a", "a", "a"} << QStringList{"a-2", "a", "a-3", "a-4"};
        // The fourth entry fills the gap with a-3. The next one has to step over the a-4 that was
        // read and gets a-5.
        QTest::newRow("gap filled later") << QStringList{"a", "a", "a-4", "a", "a", "a"}
                                          << QStringList{"a", "a-2", "a-4", "a-3", "a-5", "a-6"};
        QTest::newRow("repeated generated id") << QStringList{"a", "a", "a", "a-2", "a-2", "a-3"}
                                               << QStringList{"a", "a-2", "a-3", "a-2-2", "a-2-3", "a-3-2"};
        // Suffixes are added to the whole id: a repeated a-2 tries a-2-2, which is taken, and gets
        // a-2-3, not a-3.
        QTest::newRow("suffix of its own") << QStringList{"a-2-2", "a-2", "a-2", "a-2"}
                                           << QStringList{"a-2-2", "a-2", "a-2-3", "a-2-4"};
        QTest::newRow("numbers and empty") << QStringList{"1", "1", "1-2", "", "", "-2"} << QStringList{"1", "1-2", "1-2-2", "", "-2", "-2-2"};
        QTest::newRow("unique ids kept") << QStringList{"b", "a", "a-2"} << QStringList{"b", "a", "a-2"};
    }
    void repeatedBlockIdsMadeUnique()
    {
        QFETCH(QStringList, read);
        QFETCH(QStringList, expected);
        Json blocks = Json::array();
        for (const QString& id : read) {
            // A braced list of pairs that each start with a string becomes a JSON object, so this
            // adds one block object to the array.
            blocks.push_back({{"id", id.toStdString()}, {"type", "wait"}, {"params", {{"seconds", 2.0}}}});
        }
        const Program p = Program::fromJson({{"id", "1"}, {"name", "n"}, {"blocks", blocks}});
        QStringList ids;
        for (const Block& b : p.blocks()) {
            ids << b.id();
            QCOMPARE(b.type(), BlockType::wait);
            // Renaming must touch the id alone, so type and params are checked on every block.
            QCOMPARE(b.params().dump(), std::string(R"({"seconds":2.0})"));
        }
        QCOMPARE(ids, expected);
    }

    // The first free of id-2, id-3, ... among the ids before it, tried one by one from 2, on a
    // long mix of repeats and ids that look generated; and the work stays linear however one id
    // repeats (trying from 2 each time looks up about n * n / 2 ids).
    void uniqueIdsMatchTryingEverySuffix()
    {
        // The plain reference method: it starts again from 2 for every id, which is slow but easy
        // to see as right.
        const auto naive = [](const QStringList& ids) {
            QSet<QString> taken;
            QStringList out;
            for (const QString& id : ids) {
                QString candidate = id;
                for (int n = 2; taken.contains(candidate); ++n) {
                    candidate = id + QLatin1Char('-') + QString::number(n);
                }
                taken.insert(candidate);
                out << candidate;
            }
            return out;
        };
        const QStringList words{"a", "a", "a", "a-2", "a-3", "a-5", "a-2-2", "b", "b-2", "a-2", "a-7"};
        QStringList mixed;
        // A fixed seed gives the same mix on each run, so a failure can be repeated.
        quint32 seed = 12345;
        for (int i = 0; i < 3000; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Uses the upper half of the seed because the low bits of such a generator repeat
            // after short periods. The unsigned arithmetic wraps by definition.
            mixed << words[int((seed >> 16) % quint32(words.size()))];
        }
        UniqueBlockIds unique;
        QStringList fast;
        for (const QString& id : mixed) {
            fast << unique.take(id);
        }
        QCOMPARE(fast, naive(mixed));

        constexpr int kRepeats = 10'000;
        UniqueBlockIds repeated;
        for (int i = 0; i < kRepeats / 2; ++i) {
            // Fills a-2 to a-5001 first, so that the repeats of a below have a long taken run to
            // get past.
            repeated.take(QStringLiteral("a-%1").arg(i + 2));
        }
        for (int i = 0; i < kRepeats / 2; ++i) {
            const QString id = repeated.take(QStringLiteral("a"));
            // The first a is free. For i = 1 the next free suffix is 5000 + 1 + 1, giving a-5002,
            // and each later repeat moves on by one.
            QCOMPARE(id, i == 0 ? QStringLiteral("a") : QStringLiteral("a-%1").arg(kRepeats / 2 + i + 1));
        }
        // Allows three lookups per id, 30,000 in all. Starting from 2 for each repeat would step
        // over the 5,000 taken suffixes every time and need more than 25 million.
        QVERIFY2(repeated.lookups() <= 3 * kRepeats, QByteArray::number(repeated.lookups()));
    }

    void description_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QString>("expected");
        // The type travels as an int column and is cast back to BlockType in description(). The
        // expected text is decoded as UTF-8 because it holds Chinese characters and symbols.
        const auto row = [](const char* name, BlockType t, const char* params, const char* expected) {
            QTest::newRow(name) << int(t) << QByteArray(params) << QString::fromUtf8(expected);
        };
        row("joint defaults", BlockType::moveJoint, R"({"jointId":1,"position":0.0})", "J1 → 0.0°");
        row("joint missing keys", BlockType::moveJoint, "{}", "J1 → 0.0°");
        // 12.25 is exact in binary, so this is a true tie, and it rounds away from zero to 12.3
        // where rounding to even would give 12.2.
        row("joint tie away from zero", BlockType::moveJoint, R"({"jointId":3,"position":12.25})", "J3 → 12.3°");
        row("joint negative tie", BlockType::moveJoint, R"({"jointId":2,"position":-0.25})", "J2 → -0.3°");
        // The double nearest to 0.15 lies slightly below it, so this is no tie and rounds down to
        // 0.1.
        row("joint below tie", BlockType::moveJoint, R"({"jointId":2,"position":0.15})", "J2 → 0.1°");
        row("joint integer angle", BlockType::moveJoint, R"({"jointId":6,"position":30})", "J6 → 30.0°");
        // A filled allJoints takes precedence over jointId and position, and the text gives its
        // number of entries. In the next row it is empty, and the single joint is shown again.
        row("all joints", BlockType::moveJoint, R"({"jointId":1,"position":12.5,"allJoints":{"1":12.5,"2":-30.0}})", "联动姿态: 2 关节");
        row("empty all joints", BlockType::moveJoint, R"({"jointId":4,"position":1.0,"allJoints":{}})", "J4 → 1.0°");
        row("pose defaults", BlockType::moveToPose, "{}", "X:0.0 Y:0.0 Z:200.0 (JOINT)");
        // Coordinates appear in the form they were written, without rounding: the integer -3 gets
        // no ".0" and the long fraction stays whole. The plan mode is put in upper case.
        row("pose forms", BlockType::moveToPose, R"({"x":12.5,"y":-3,"z":0.30000000000000004,"planMode":"cartesian"})",
            "X:12.5 Y:-3 Z:0.30000000000000004 (CARTESIAN)");
        row("pose exponents", BlockType::moveToPose, R"({"x":1e21,"y":1.5e-7,"z":123456789.0})", "X:1e+21 Y:1.5e-7 Z:123456789.0 (JOINT)");
        row("gripper default", BlockType::gripper, "{}", "开合度: 50%");
        // 0.57 * 100 comes out just under 57 in doubles and the percentage is cut, not rounded,
        // hence 56. The 0.29 row gives 28 for the same reason.
        row("gripper truncated", BlockType::gripper, R"({"position":0.57})", "开合度: 56%");
        row("gripper 0.29", BlockType::gripper, R"({"position":0.29})", "开合度: 28%");
        row("gripper integer", BlockType::gripper, R"({"position":1})", "开合度: 100%");
        row("wait default", BlockType::wait, "{}", "1.0秒");
        // The double nearest to 0.05 lies slightly above it, so one decimal gives 0.1.
        row("wait rounded up", BlockType::wait, R"({"seconds":0.05})", "0.1秒");
        row("wait", BlockType::wait, R"({"seconds":2.5})", "2.5秒");
        row("zero gravity", BlockType::zeroGravity, "{}", "进入零重力示教模式");
        row("back to zero", BlockType::backToZero, "{}", "所有关节归零");
        row("back to initial", BlockType::backToInitial, "{}", "返回初始位置");
        row("speed default", BlockType::setSpeed, "{}", "速度: normal");
        row("speed", BlockType::setSpeed, R"({"mode":"sport"})", "速度: sport");
        // An absent trajectoryName shows the "not selected" text, while a name that is present is
        // shown as it stands.
        row("trajectory missing", BlockType::playTrajectory, "{}", "播放: 未选择");
        row("trajectory default", BlockType::playTrajectory, R"({"trajectoryName":"","trajectoryIndex":-1})", "播放: ");
        row("trajectory named", BlockType::playTrajectory, R"({"trajectoryName":"抓取","trajectoryIndex":0})", "播放: 抓取");
    }
    void description()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, params);
        QFETCH(QString, expected);
        const Block b(QStringLiteral("1"), BlockType(type), Json::parse(params.toStdString()));
        QCOMPARE(b.description(), expected);
    }

    void displayNamesAndDefaults()
    {
        QCOMPARE(Block(QStringLiteral("1"), BlockType::playTrajectory).displayName(), QStringLiteral("播放轨迹"));
        QCOMPARE(blockTypeName(BlockType::backToInitial), QStringLiteral("backToInitial"));
        // The gripper default is stored as a fraction of 1, which the description shows as 50%.
        QCOMPARE(Block::getDefaultParams(BlockType::gripper).dump(), std::string(R"({"position":0.5})"));
        QCOMPARE(Block::getDefaultParams(BlockType::zeroGravity).dump(), std::string("{}"));
        QVERIFY(Block::getDefaultParams(BlockType::playTrajectory)["trajectoryIndex"].is_number_integer());
    }

    // A copy without changes keeps every field but updatedAt, which is set anew. The source is
    // dated 2020 so that the new time is certain to be later.
    void copyWithKeepsAllButUpdatedAt()
    {
        const Program p = Program::deserialize(
            R"({"id":"9","name":"n","author":"a","description":"d","blocks":[{"id":"x","type":"wait","params":{"seconds":2.0}}],)"
            R"("createdAt":"2020-01-01T00:00:00.000Z","updatedAt":"2020-01-01T00:00:00.000Z"})");
        const Program copy = p.copyWith();
        QCOMPARE(copy.id(), p.id());
        QCOMPARE(copy.name(), p.name());
        QCOMPARE(copy.author(), p.author());
        QCOMPARE(copy.description(), p.description());
        QVERIFY(copy.blocks() == p.blocks());
        // The two programs must hold separate block storage, not share one buffer.
        QVERIFY(copy.blocks().data() != p.blocks().data());
        QVERIFY(copy.createdAt() == p.createdAt());
        // The source time is UTC, so a local time here shows that it was newly taken and not
        // copied.
        QVERIFY(!copy.updatedAt().isUtc());
        QVERIFY(copy.updatedAt().microsSinceEpoch() > p.updatedAt().microsSinceEpoch());

        Program::Changes clear;
        // The description change has two levels: left unset it keeps the old text, while set to an
        // empty optional it clears the description to null.
        clear.description = std::optional<QString>();
        clear.name = QStringLiteral("m");
        const Program cleared = p.copyWith(clear);
        QVERIFY(!cleared.description());
        QCOMPARE(cleared.name(), QStringLiteral("m"));
        QVERIFY(cleared.serialize().contains(R"("description":null)"));

        // Copying a block replaces its params and keeps its id and type.
        const Block edited = p.blocks()[0].copyWith(parseJson(R"({"seconds":3.0})"));
        QCOMPARE(edited.id(), QStringLiteral("x"));
        QCOMPARE(edited.type(), BlockType::wait);
        QCOMPARE(edited.description(), QStringLiteral("3.0秒"));
    }

    // The moving forms give what the copying ones give: only the named field or block changes.
    void movingEditsMatchCopies()
    {
        const Program p = Program::deserialize(
            R"({"id":"9","name":"n","author":"a","description":"d","blocks":[)"
            R"({"id":"x","type":"wait","params":{"seconds":2.0}},{"id":"y","type":"gripper","params":{"position":1}},)"
            R"({"id":"z","type":"wait","params":{"seconds":4.0}}],)"
            R"("createdAt":"2020-01-01T00:00:00.000Z","updatedAt":"2020-01-01T00:00:00.000Z"})");
        const Block edited = p.blocks()[1].copyWith(parseJson(R"({"position":0})"));
        // Program(p) makes a temporary to move from, so p stays intact for the comparisons. Index
        // 1 is the middle block, so a slip by one place would show in a neighbour.
        Program moved = Program(p).withBlock(1, edited);
        QCOMPARE(moved.id(), p.id());
        QCOMPARE(moved.name(), p.name());
        QCOMPARE(moved.author(), p.author());
        QCOMPARE(moved.description(), p.description());
        QVERIFY(moved.createdAt() == p.createdAt());
        QVERIFY(moved.updatedAt().microsSinceEpoch() > p.updatedAt().microsSinceEpoch());
        QCOMPARE(moved.blocks().size(), size_t(3));
        QVERIFY(moved.blocks()[0] == p.blocks()[0]);
        QVERIFY(moved.blocks()[1] == edited);
        QVERIFY(moved.blocks()[2] == p.blocks()[2]);

        Program::Changes changes;
        changes.name = QStringLiteral("m");
        changes.description = std::optional<QString>();
        // The same edit as in the copying test, but with both the program and the changes given up
        // as temporaries.
        const Program taken = Program(p).copyWith(std::move(changes));
        QCOMPARE(taken.id(), p.id());
        QCOMPARE(taken.name(), QStringLiteral("m"));
        QCOMPARE(taken.author(), p.author());
        QVERIFY(!taken.description());
        QVERIFY(taken.blocks() == p.blocks());
        QVERIFY(taken.createdAt() == p.createdAt());
        QVERIFY(taken.updatedAt().microsSinceEpoch() > p.updatedAt().microsSinceEpoch());
    }

    // Uses non-ASCII text in name and description, so the encoding on disk is covered by the
    // equality check too.
    void fileWriteAndRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.arm"));
        const Program p(QStringLiteral("1"), QStringLiteral("名"), QStringLiteral("me"), QStringLiteral("说明"),
                        {Block(QStringLiteral("1"), BlockType::gripper, Block::getDefaultParams(BlockType::gripper))});
        program_file::write(path, p);
        QVERIFY(program_file::read(path) == p);
        // Writing again replaces the file.
        program_file::write(path, p.copyWith({QStringLiteral("新"), {}, {}, {}}));
        QCOMPARE(program_file::read(path).name(), QStringLiteral("新"));

        QVERIFY_THROWS_EXCEPTION(ProgramFileError, program_file::read(dir.filePath(QStringLiteral("none.arm"))));
        // The parent directories do not exist, and write must report that instead of creating
        // them.
        QVERIFY_THROWS_EXCEPTION(ProgramFileError, program_file::write(dir.filePath(QStringLiteral("no/such/dir.arm")), p));

        const QString big = dir.filePath(QStringLiteral("big.arm"));
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Resizing makes a file one byte over the limit without writing out its content.
        QVERIFY(f.resize(program_file::kMaxProgramFileBytes + 1));
        f.close();
        try {
            program_file::read(big);
            QFAIL("an oversized file must be refused");
        } catch (const ProgramFileError& e) {
            // The message is checked because such a file would also fail as JSON, and the error
            // has to be about its size.
            QCOMPARE(e.message(), QStringLiteral("文件过大"));
        }
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestProgramModel)
#include "test_program_model.moc"
