// The plan replies read straight from their bytes must give exactly the models the general
// reader (JSON tree, fromJson) gives, field by field, and must decline whatever the general
// reader fails on: on the fuzz corpus, on every fixture and on variants of the plan fixtures in
// which each value in turn takes another kind and each key in turn goes missing.
#include "models/workstation_fast_read.h"
#include "services/workstation_requests.h"
#include "support/workstation_fixtures.h"
#include "support/test_class.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdio>

namespace {

QString bits(double v)
{
    char text[32];
    // "%a" prints the exact binary value in hexadecimal, so two doubles that differ in the last
    // bit give different texts, and -0.0 shows its sign although -0.0 == 0.0 holds.
    std::snprintf(text, sizeof text, "%a", v);
    return QString::fromLatin1(text);
}

QString describe(const QList<double>& values)
{
    QStringList out;
    for (const double v : values) {
        out << bits(v);
    }
    return '[' + out.join(',') + ']';
}

QString describe(const AssemblyPoseInfo& p)
{
    QStringList rows;
    for (const auto& row : p.matrix) {
        rows << describe(row);
    }
    return QStringLiteral("pose{m=%1 exact=%2 xyz=%3}").arg(rows.join(';')).arg(p.matrixExact).arg(describe(p.translationXyz));
}

QString describe(const std::optional<bool>& b)
{
    return b ? QString::number(*b) : QStringLiteral("none");
}

QString describe(const AssemblyPlanCandidate& c)
{
    // A field takes part in the comparison only by being listed here, so a field added to the
    // struct needs an entry too. The absent insertion pose has its own text, "none", which no
    // described pose can equal since those begin with "pose{".
    return QStringList{c.graspFrameLabel, describe(c.ikReachable), bits(c.gripperWidthMm), describe(c.graspPose),
                       describe(c.graspPointPose), describe(c.pregraspPose), describe(c.liftPose),
                       describe(c.preplacePose), describe(c.placePose),
                       c.insertionPose ? describe(*c.insertionPose) : QStringLiteral("none"), describe(c.retreatPose)}
        .join('|');
}

QString describe(const PrintBedPickupPlanCandidate& c)
{
    return QStringList{c.graspFrameLabel, describe(c.ikReachable), bits(c.gripperWidthMm), describe(c.pregraspPose),
                       describe(c.graspPose), describe(c.graspPointPose), describe(c.initialLiftPose),
                       describe(c.clearPrinterPose), describe(c.outfeedPreplacePose), describe(c.outfeedPlacePose),
                       describe(c.retreatPose)}
        .join('|');
}

QString describe(const AssemblyProcessPlanResult& r)
{
    return QStringList{r.sessionId, describe(r.targetObjectPose),
                       r.selectedPlan ? describe(*r.selectedPlan) : QStringLiteral("none"), r.process.processId,
                       r.process.displayName, describe(r.process.fixtureFrameInBase), r.process.sequence.join('\x1f'),
                       QString::number(r.placePoseOverrideApplied)}
        .join('\n');
}

QString describe(const PrintBedPickupPlanResult& r)
{
    const PrintBedPickupReadyCheck& c = r.readyCheck;
    // The dump tells integers from reals and keeps the key order.
    const QString state = QString::fromStdString(c.reportedState.dump()) + ' '
                          + QString::fromLatin1(c.reportedState.type_name());
    return QStringList{r.sessionId, r.printerId, r.recipeId,
                       r.selectedPlan ? describe(*r.selectedPlan) : QStringLiteral("none"), QString::number(c.ready),
                       c.mode, state, c.reasons.join('\x1f')}
        .join('\n');
}

// The general way: the client's decoding of a 2xx body, then the model's reader.
template <class Reply>
std::optional<QString> generalRead(const QByteArray& bytes)
{
    const WorkstationRequests::Fail fail = [](const QString& message) { throw UserFacingError(message); };
    try {
        // Both the decoding and the model's reader run inside the try, so a UserFacingError from
        // either one means that the general reader fails on these bytes. An exception of another
        // type passes through and stops the test.
        return describe(Reply::fromJson(WorkstationRequests::decodeObject(200, bytes, QStringLiteral("服务"), fail)));
    } catch (const UserFacingError&) {
        return std::nullopt;
    }
}

struct FastReadTally {
    // Counts readers, not inputs: with PlanKind::both, one input that agrees adds two to the sum
    // of the counters.
    int taken = 0;
    int declined = 0;
};

enum class PlanKind { assembly, printBed, both };

// Both readers on `bytes` as the plan reply of `kind`; a failure names the input.
bool sameModels(const QByteArray& bytes, FastReadTally& tally, PlanKind kind = PlanKind::both)
{
    // The rule is one-sided. A fast reader that declines passes, even where the general one
    // succeeds; one that answers must match the general text exactly, and an answer where the
    // general reader failed is a mismatch.
    const auto check = [&](const std::optional<QString>& fast, const std::optional<QString>& general) {
        if (!fast) {
            ++tally.declined;
            return true;
        }
        ++tally.taken;
        if (!general || *general != *fast) {
            qWarning().noquote() << "input:" << QString::fromUtf8(bytes.left(400)) << "\nfast:" << *fast
                                 << "\ngeneral:" << general.value_or(QStringLiteral("<fails>"));
            return false;
        }
        return true;
    };
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    if (kind != PlanKind::printBed) {
        const auto assembly = workstation_fast_read::assemblyPlan(view);
        if (!check(assembly ? std::optional<QString>(describe(*assembly)) : std::nullopt,
                   generalRead<AssemblyProcessPlanResult>(bytes))) {
            return false;
        }
    }
    if (kind != PlanKind::assembly) {
        const auto printBed = workstation_fast_read::printBedPlan(view);
        return check(printBed ? std::optional<QString>(describe(*printBed)) : std::nullopt,
                     generalRead<PrintBedPickupPlanResult>(bytes));
    }
    return true;
}

struct Token {
    qsizetype start = 0;
    qsizetype length = 0;
    bool key = false;
};

// The scalar tokens of a JSON text (strings, numbers, literals) and the places of "{" and "[".
QList<Token> tokens(const QByteArray& text)
{
    // Braces, brackets, commas and colons are stepped over and give no token, so a container is
    // never replaced as a whole. The text has to be well-formed JSON: an unclosed string would get
    // a length past the end.
    QList<Token> out;
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            qsizetype j = i + 1;
            while (j < text.size() && text[j] != '"') {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string: "a\"b" is one token of six characters.
                j += text[j] == '\\' ? 2 : 1;
            }
            // Only the colon after optional white space tells a key from a string value, so the
            // scan looks ahead without moving i.
            qsizetype k = j + 1;
            while (k < text.size() && (text[k] == ' ' || text[k] == '\n' || text[k] == '\r' || text[k] == '\t')) {
                ++k;
            }
            out.append({i, j + 1 - i, k < text.size() && text[k] == ':'});
            i = j + 1;
        } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
            qsizetype j = i;
            while (j < text.size() && !QByteArrayView(",]} \n\r\t").contains(text[j])) {
                ++j;
            }
            out.append({i, j - i, false});
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

// Each value in turn replaced by one of these, taken in rotation (a kind of value meets many
// places), each key in turn renamed away.
const QList<QByteArray>& replacements()
{
    // Numbers appear as integer, real, quoted and signed zero; 18446744073709551615 is 2^64 - 1,
    // which fits an unsigned 64-bit integer but no signed one. Each entry is valid JSON, so a
    // variant stays well-formed.
    static const QList<QByteArray> list = {"null", "\"12.5\"", "\" 7 \"", "-0", "-0.0", "1e300", "4",
                                           "18446744073709551615", "true", "[]", "{}", "\"x\"", "[1,\"2\",null]"};
    return list;
}

QList<QByteArray> variants(const QByteArray& text)
{
    QList<QByteArray> out;
    const QList<QByteArray>& kinds = replacements();
    qsizetype value = 0;
    for (const Token& t : tokens(text)) {
        if (t.key) {
            // Each edit works on a fresh copy of the original, so the offsets from tokens() stay
            // right. Renaming the key leaves its value in place: the reader misses the known key
            // and meets an unknown one.
            out.append(QByteArray(text).replace(t.start, t.length, "\"~\""));
            continue;
        }
        // Only values move the counter, so keys do not disturb the rotation: with 13 kinds, values
        // 0 and 13 both become null.
        out.append(QByteArray(text).replace(t.start, t.length, kinds[value % kinds.size()]));
        ++value;
    }
    return out;
}

}  // namespace

class TestWorkstationFastRead : public QObject {
    Q_OBJECT

private slots:
    void fuzzCorpusAndFixtures();
    void planVariants_data();
    void planVariants();
    void handMadeReplies_data();
    void handMadeReplies();
};

void TestWorkstationFastRead::fuzzCorpusAndFixtures()
{
    FastReadTally tally;
    const QDir seeds(QStringLiteral(QUILLMOOR_WORKSTATION_SEEDS));
    const QStringList seedNames = seeds.entryList(QDir::Files, QDir::Name);
    // entryList() gives an empty list for a folder that does not exist, and the loop below would
    // then pass without comparing anything.
    QVERIFY(!seedNames.isEmpty());
    for (const QString& name : seedNames) {
        QFile file(seeds.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The first byte picks the status code; the body follows.
        const QByteArray body = file.readAll().mid(1);
        QVERIFY2(sameModels(body, tally), qPrintable(name));
    }
    const QDir fixtures(workstationFixtureFolder());
    for (const QString& name : fixtures.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const QByteArray body = workstationFixtureBytes(QFileInfo(name).completeBaseName());
        // The default kind puts each body through both plan readers, including fixtures of other
        // replies, where a decline counts as agreement.
        QVERIFY2(sameModels(body, tally), qPrintable(name));
    }
    // The usual replies take the fast way.
    QVERIFY(workstation_fast_read::assemblyPlan(workstationFixtureBytes(QStringLiteral("assembly_plan")).toStdString()));
    QVERIFY(workstation_fast_read::printBedPlan(workstationFixtureBytes(QStringLiteral("print_bed_plan")).toStdString()));
}

void TestWorkstationFastRead::planVariants_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("kind");
    QTest::newRow("assembly") << QStringLiteral("assembly_plan") << int(PlanKind::assembly);
    QTest::newRow("print bed") << QStringLiteral("print_bed_plan") << int(PlanKind::printBed);
}

void TestWorkstationFastRead::planVariants()
{
    QFETCH(QString, fixture);
    QFETCH(int, kind);
    FastReadTally tally;
    const QList<QByteArray> all = variants(workstationFixtureBytes(fixture));
    QVERIFY(all.size() > 100);
    for (const QByteArray& variant : all) {
        // With a single kind each variant is counted once, so taken and declined add up to
        // all.size(); of 200 variants at least 51 have to be taken below.
        QVERIFY(sameModels(variant, tally, PlanKind(kind)));
    }
    // Both ways are exercised: a comparison that only ever declines would prove nothing.
    QVERIFY(tally.taken > all.size() / 4);
    QVERIFY(tally.declined > 0);
}

void TestWorkstationFastRead::handMadeReplies_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("fastTakes");
    // Appended to a complete print-bed plan reply's members.
    QTest::newRow("repeated key, last wins") << QByteArray(R"(,"sessionId":"second")") << true;
    QTest::newRow("repeated selected plan, last wins") << QByteArray(R"(,"selectedPlan":null)") << true;
    // The second "a" changes the value from an integer to a real. describe() compares the dumped
    // state, so the readers have to agree on the place of the key as well as on the kind of
    // number.
    QTest::newRow("repeated state keeps its first place")
        << QByteArray(R"(,"readyCheck":{"reportedState":{"a":1,"b":-2,"a":2.5,"c":[18446744073709551615]}})") << true;
    QTest::newRow("bad reject count") << QByteArray(R"(,"rejectSummary":{"ik":"many"})") << false;
    QTest::newRow("numeric text count") << QByteArray(R"(,"rejectSummary":{"ik":" 12 "})") << true;
    QTest::newRow("recipe not an object") << QByteArray(R"(,"recipe":[])") << false;
    // The reply's own object is the first level.
    QTest::newRow("nesting at the limit") << QByteArray(R"(,"deep":)") + QByteArray(63, '[') + QByteArray(63, ']')
                                          << true;
    QTest::newRow("nesting past the limit") << QByteArray(R"(,"deep":)") + QByteArray(64, '[') + QByteArray(64, ']')
                                            << false;
}

void TestWorkstationFastRead::handMadeReplies()
{
    QFETCH(QByteArray, tail);
    QFETCH(bool, fastTakes);
    // A trailing newline would otherwise be the last character, and the insert below would land
    // after the closing brace.
    QByteArray reply = workstationFixtureBytes(QStringLiteral("print_bed_plan")).trimmed();
    QVERIFY(reply.endsWith('}'));
    // The tail begins with a comma and goes before the last brace: {"a":1} with ,"b":2 becomes
    // {"a":1,"b":2}.
    reply.insert(reply.size() - 1, tail);
    FastReadTally tally;
    QVERIFY(sameModels(reply, tally, PlanKind::printBed));
    // sameModels() also passes when the fast reader declines, so the expected way is checked on
    // its own.
    QCOMPARE(workstation_fast_read::printBedPlan(reply.toStdString()).has_value(), fastTakes);
}

// moc has to process this .cpp because the Q_OBJECT class is defined in it, and the include of its
// output below supplies the meta-object that runs the slots.
QUILLMOOR_TEST_GUILESS_MAIN(TestWorkstationFastRead)
#include "test_workstation_fast_read.moc"
