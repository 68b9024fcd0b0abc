/*
 * Turns the bytes of a plan reply into its result struct through simdjson's DOM, or gives none
 * when the general reader has to decide. readReply parses the bytes and hands the root object to
 * readAssemblyPlan or readPrintBedPlan, which fill the result through the small readers above
 * them. The check functions keep nothing: they read values the result has no place for, because a
 * bad one must still turn the reply down. A reader that cannot settle a value calls refuse(), and
 * only readReply catches that, so no partly filled result gets out.
 */
#include "workstation_fast_read.h"

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <limits>

// Named, not anonymous: sources compile in batches, and these short names are common.
namespace workstation_fast_dom {

using simdjson::dom::element;
using FastType = simdjson::dom::element_type;

// The general JSON reader's nesting limit.
constexpr int kFastReadMaxNesting = 64;

// Thrown inside the reader: the general reader decides the reply.
struct FastReadRefused {};

// Leaves by exception, so readers nested several calls deep need no failure value of their own.
// Being noreturn, it may also end a function or a switch that has to return something.
[[noreturn]] void refuse()
{
    throw FastReadRefused{};
}

// The value under `key`: the last of repeated keys, as the general parse keeps; null is absent.
std::optional<element> field(element object, std::string_view key)
{
    // Looking into a non-object finds nothing; without this test the conversion below would raise
    // simdjson's own type error.
    if (object.type() != FastType::OBJECT) {
        return std::nullopt;
    }
    std::optional<element> found;
    // Runs to the end instead of stopping at the first match, as simdjson's own lookup would:
    // {"score":1,"score":2} gives 2. The null test comes after the loop, so
    // {"score":1,"score":null} counts as absent.
    for (const simdjson::dom::key_value_pair member : simdjson::dom::object(object)) {
        if (member.key == key) {
            found = member.value;
        }
    }
    if (found && found->type() == FastType::NULL_VALUE) {
        return std::nullopt;
    }
    return found;
}

// The view points into the parser's string buffer and is good only while the parser in readReply
// lives; anything kept must be copied out of it.
std::string_view stringOf(element value)
{
    return std::string_view(value);
}

// None means "not a number" and leaves the decision to the caller: requireDouble turns the reply
// down, tolerantDoubleList writes 0.0. Refusing here, by contrast, ends the whole fast read.
std::optional<double> realOf(element value)
{
    switch (value.type()) {
    case FastType::INT64:
        return double(std::int64_t(value));
    case FastType::UINT64:
        return double(std::uint64_t(value));
    case FastType::DOUBLE: {
        const double v = double(value);
        // "-0" and "-0.0" differ in the general tree; neither is worth telling apart here.
        if (v == 0.0 && std::signbit(v)) {
            refuse();
        }
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    case FastType::STRING:
        // Numbers written as text go through the json_read parser rather than simdjson's, whose
        // number rules apply only to JSON numbers.
        return json_read::parseDouble(stringOf(value));
    case FastType::BOOL:
    case FastType::NULL_VALUE:
        return std::nullopt;
    default:
        // A list or an object would be read by its JSON text.
        refuse();
    }
}

// Reals lose their fraction towards zero: 3.9 gives 3 and -3.9 gives -3. As in realOf, none is
// left to the caller, while a list or an object ends the fast read.
std::optional<qint64> integerOf(element value)
{
    switch (value.type()) {
    case FastType::INT64:
        return qint64(std::int64_t(value));
    case FastType::UINT64:
        // simdjson gives UINT64 only above the largest int64.
        return std::nullopt;
    case FastType::DOUBLE: {
        const double v = double(value);
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
        const double t = std::trunc(v);
        // The bounds are 2^63 and -2^63, both exact as doubles. The upper one does not fit a
        // qint64 and is excluded with >=, the lower one does fit and stays allowed; converting a
        // real outside this range would be undefined behaviour.
        if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
            return std::nullopt;
        }
        return qint64(t);
    }
    case FastType::STRING:
        return json_read::parseInt(stringOf(value));
    case FastType::BOOL:
    case FastType::NULL_VALUE:
        return std::nullopt;
    default:
        refuse();
    }
}

// A kept text: a string's content; absent gives `fallback`; any other kind has a JSON text form.
QString text(element object, std::string_view key, const QString& fallback = {})
{
    // Null counts as absent and so gives the fallback too, but an empty string is a present value
    // and is returned as it is.
    const std::optional<element> v = field(object, key);
    if (!v) {
        return fallback;
    }
    if (v->type() != FastType::STRING) {
        refuse();
    }
    const std::string_view s = stringOf(*v);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Only a JSON true counts: 1, "true", null and a missing key all give false, and none of them
// turns the reply down.
bool trueOnly(element object, std::string_view key)
{
    const std::optional<element> v = field(object, key);
    return v && v->type() == FastType::BOOL && bool(*v);
}

// Keeps "not stated" apart from false, which trueOnly merges: a missing key, null or a value of
// another kind gives none.
std::optional<bool> optionalBool(element object, std::string_view key)
{
    const std::optional<element> v = field(object, key);
    return v && v->type() == FastType::BOOL ? std::optional<bool>(bool(*v)) : std::nullopt;
}

// Checks a number that the reply must carry but the result does not keep.
void requireDouble(element object, std::string_view key)
{
    const std::optional<element> v = field(object, key);
    if (!v || !realOf(*v)) {
        refuse();
    }
}

double requiredDouble(element object, std::string_view key)
{
    const std::optional<element> v = field(object, key);
    const std::optional<double> real = v ? realOf(*v) : std::nullopt;
    if (!real) {
        refuse();
    }
    return *real;
}

// The lenient lookup: a list, text or number under the key is treated like a missing one. Use
// objectOrNone where such a value has to turn the reply down.
std::optional<element> objectIfObject(element object, std::string_view key)
{
    const std::optional<element> v = field(object, key);
    return v && v->type() == FastType::OBJECT ? v : std::nullopt;
}

// The object under `key`, none when absent; any other kind fails the general reader.
std::optional<element> objectOrNone(element object, std::string_view key)
{
    const std::optional<element> v = field(object, key);
    if (v && v->type() != FastType::OBJECT) {
        refuse();
    }
    return v;
}

// Keeps the length of the list, so positions stay right: [1, null, 3] gives 1, 0, 3. A nested list
// or object still refuses through realOf, and a value that is no list gives an empty one.
QList<double> tolerantDoubleList(element value)
{
    QList<double> out;
    if (value.type() != FastType::ARRAY) {
        return out;
    }
    const simdjson::dom::array list(value);
    out.reserve(qsizetype(list.size()));
    for (const element item : list) {
        out.append(realOf(item).value_or(0.0));
    }
    return out;
}

QList<QString> stringList(element object, std::string_view key)
{
    QList<QString> out;
    const std::optional<element> list = field(object, key);
    if (!list || list->type() != FastType::ARRAY) {
        return out;
    }
    for (const element item : simdjson::dom::array(*list)) {
        // A null item keeps its place as the word "null" instead of being dropped; a number, bool,
        // list or object would need its JSON text and refuses below.
        if (item.type() == FastType::NULL_VALUE) {
            out.append(QStringLiteral("null"));
        } else if (item.type() == FastType::STRING) {
            const std::string_view s = stringOf(item);
            out.append(QString::fromUtf8(s.data(), qsizetype(s.size())));
        } else {
            refuse();
        }
    }
    return out;
}

void checkIntMap(element object, std::string_view key)
{
    const std::optional<element> map = field(object, key);
    if (!map || map->type() != FastType::OBJECT) {
        return;
    }
    for (const simdjson::dom::key_value_pair member : simdjson::dom::object(*map)) {
        if (!integerOf(member.value)) {
            refuse();
        }
    }
}

AssemblyPoseInfo pose(element json)
{
    AssemblyPoseInfo p;
    // With any other number of rows the matrix stays empty and matrixExact stays false; the pose
    // itself is still returned.
    if (const std::optional<element> list = field(json, "matrix");
        list && list->type() == FastType::ARRAY && simdjson::dom::array(*list).size() == 4) {
        bool exact = true;
        for (const element row : simdjson::dom::array(*list)) {
            // Once false, exact stays false, but the loop goes on because the rows are still
            // wanted. A row [1, 0, 0] is kept with three numbers and only clears the flag.
            exact = exact && row.type() == FastType::ARRAY && simdjson::dom::array(row).size() == 4;
            if (row.type() == FastType::ARRAY) {
                for (const element item : simdjson::dom::array(row)) {
                    const FastType t = item.type();
                    // The kind is tested before realOf, so a list or an object merely clears the
                    // flag here; the refusal for it comes from tolerantDoubleList below.
                    exact = exact
                            && (t == FastType::INT64 || t == FastType::UINT64 || t == FastType::DOUBLE
                                || t == FastType::STRING)
                            && realOf(item).has_value();
                }
            }
            // A row that is not a list goes in as an empty row, which keeps the matrix at four
            // rows.
            p.matrix.append(tolerantDoubleList(row));
        }
        p.matrixExact = exact;
    }
    if (const std::optional<element> xyz = field(json, "translationXyz")) {
        p.translationXyz = tolerantDoubleList(*xyz);
    }
    return p;
}

// Also called for its effect alone: where the returned pose is dropped, the call still refuses a
// value that is neither an object nor null, or a pose that holds an unsettled number.
AssemblyPoseInfo poseOrEmpty(element object, std::string_view key)
{
    const std::optional<element> v = objectOrNone(object, key);
    return v ? pose(*v) : AssemblyPoseInfo{};
}

// The general tree the parse would build for `value`: non-negative integers unsigned, repeated
// keys keeping their first place and their last value.
Json toJson(element value)
{
    switch (value.type()) {
    case FastType::OBJECT: {
        Json out = Json::object();
        for (const simdjson::dom::key_value_pair member : simdjson::dom::object(value)) {
            // Assigning through the key gives a repeated key its last value without adding a
            // second member. The recursion is bounded by the depth limit set in readReply.
            out[std::string(member.key)] = toJson(member.value);
        }
        return out;
    }
    case FastType::ARRAY: {
        Json out = Json::array();
        for (const element item : simdjson::dom::array(value)) {
            out.push_back(toJson(item));
        }
        return out;
    }
    case FastType::INT64: {
        const std::int64_t v = std::int64_t(value);
        // simdjson reports 5 as INT64, while the general parse stores it as unsigned; without the
        // cast the two trees would hold different number types. -5 stays signed.
        return v >= 0 ? Json(std::uint64_t(v)) : Json(v);
    }
    case FastType::UINT64:
        return Json(std::uint64_t(value));
    case FastType::DOUBLE: {
        const double v = double(value);
        if (v == 0.0 && std::signbit(v)) {
            refuse();
        }
        return Json(v);
    }
    case FastType::STRING:
        return Json(std::string(stringOf(value)));
    case FastType::BOOL:
        return Json(bool(value));
    case FastType::NULL_VALUE:
        return Json(nullptr);
    }
    // Reached only for an element type outside the cases above; each of them returns or refuses.
    refuse();
}

// Frames that are not objects are skipped, as is a "graspFrames" that is not a list, but a bad
// pose inside a frame object refuses.
void checkPart(element reply)
{
    const std::optional<element> part = objectOrNone(reply, "part");
    if (!part) {
        // The general reader reads an empty object, whose required number is missing.
        refuse();
    }
    if (const std::optional<element> frames = field(*part, "graspFrames"); frames && frames->type() == FastType::ARRAY) {
        for (const element frame : simdjson::dom::array(*frames)) {
            if (frame.type() == FastType::OBJECT) {
                poseOrEmpty(frame, "eefPoseInObject");
            }
        }
    }
    requireDouble(*part, "collisionPaddingMm");
}

// What both candidate kinds share, read in the general reader's order.
template <class Candidate>
Candidate candidateHead(element json)
{
    Candidate c;
    c.graspFrameLabel = text(json, "graspFrameLabel");
    // Required but not kept: a candidate without a readable "symmetryDeg" or "score" refuses, even
    // when it is only an alternative.
    requireDouble(json, "symmetryDeg");
    requireDouble(json, "score");
    c.ikReachable = optionalBool(json, "ikReachable");
    c.gripperWidthMm = requiredDouble(json, "gripperWidthMm");
    return c;
}

AssemblyPlanCandidate assemblyCandidate(element json)
{
    AssemblyPlanCandidate c = candidateHead<AssemblyPlanCandidate>(json);
    c.graspPose = poseOrEmpty(json, "graspPose");
    c.graspPointPose = poseOrEmpty(json, "graspPointPose");
    c.pregraspPose = poseOrEmpty(json, "pregraspPose");
    c.liftPose = poseOrEmpty(json, "liftPose");
    c.preplacePose = poseOrEmpty(json, "preplacePose");
    c.placePose = poseOrEmpty(json, "placePose");
    // The one optional pose: a value that is not an object means no insertion move, whereas the
    // poses around it refuse such a value and become empty only when absent or null.
    if (const std::optional<element> insertion = objectIfObject(json, "insertionPose")) {
        c.insertionPose = pose(*insertion);
    }
    c.retreatPose = poseOrEmpty(json, "retreatPose");
    return c;
}

PrintBedPickupPlanCandidate printBedCandidate(element json)
{
    PrintBedPickupPlanCandidate c = candidateHead<PrintBedPickupPlanCandidate>(json);
    c.pregraspPose = poseOrEmpty(json, "pregraspPose");
    c.graspPose = poseOrEmpty(json, "graspPose");
    c.graspPointPose = poseOrEmpty(json, "graspPointPose");
    c.initialLiftPose = poseOrEmpty(json, "initialLiftPose");
    c.clearPrinterPose = poseOrEmpty(json, "clearPrinterPose");
    c.outfeedPreplacePose = poseOrEmpty(json, "outfeedPreplacePose");
    c.outfeedPlacePose = poseOrEmpty(json, "outfeedPlacePose");
    c.retreatPose = poseOrEmpty(json, "retreatPose");
    return c;
}

// Every alternative is read, though none is kept: a failing one fails the reply.
template <class Read>
void checkAlternatives(element reply, Read read)
{
    if (const std::optional<element> list = field(reply, "alternativePlans"); list && list->type() == FastType::ARRAY) {
        for (const element item : simdjson::dom::array(*list)) {
            if (item.type() == FastType::OBJECT) {
                read(item);
            }
        }
    }
}

// The process is mandatory, since its five distances are required numbers and an absent object
// could not supply them. The distances and the target pose are checked and dropped.
AssemblyProcessSpec process(element reply)
{
    AssemblyProcessSpec s;
    const std::optional<element> json = objectOrNone(reply, "process");
    if (!json) {
        refuse();
    }
    s.processId = text(*json, "processId");
    s.displayName = text(*json, "displayName");
    s.fixtureFrameInBase = poseOrEmpty(*json, "fixtureFrameInBase");
    poseOrEmpty(*json, "targetObjectPoseInFixture");
    for (const char* key : {"pregraspDistanceMm", "liftDistanceMm", "preplaceDistanceMm", "insertionDistanceMm",
                            "placeRetreatDistanceMm"}) {
        requireDouble(*json, key);
    }
    s.sequence = stringList(*json, "sequence");
    return s;
}

// Reads the whole reply, kept or not. The order of the reads cannot change the outcome here,
// because every refusal ends in the same empty result.
AssemblyProcessPlanResult readAssemblyPlan(element json)
{
    AssemblyProcessPlanResult r;
    checkAlternatives(json, assemblyCandidate);
    r.sessionId = text(json, "sessionId");
    poseOrEmpty(json, "objectPose");
    r.targetObjectPose = poseOrEmpty(json, "targetObjectPose");
    // A missing, null or non-object plan leaves selectedPlan empty and the reply still stands; a
    // plan that is an object must read in full.
    if (const std::optional<element> selected = objectIfObject(json, "selectedPlan")) {
        r.selectedPlan = assemblyCandidate(*selected);
    }
    checkIntMap(json, "rejectSummary");
    checkPart(json);
    r.process = process(json);
    r.placePoseOverrideApplied = trueOnly(json, "placePoseOverrideApplied");
    return r;
}

// The printer may be absent, unlike the recipe and the part; when present, its three poses are
// checked and none is kept.
void checkPrinter(element reply)
{
    if (const std::optional<element> printer = objectOrNone(reply, "printer")) {
        poseOrEmpty(*printer, "stationFrameInBase");
        poseOrEmpty(*printer, "buildPlateFrameAtPickupInBase");
        poseOrEmpty(*printer, "clearPrinterPoseInBase");
    }
}

void checkRecipe(element reply)
{
    const std::optional<element> recipe = objectOrNone(reply, "recipe");
    if (!recipe) {
        refuse();
    }
    requireDouble(*recipe, "bedClearanceMm");
    poseOrEmpty(*recipe, "outfeedPoseInBase");
}

// An absent check gives the struct's defaults. The "manual" fallback for the mode applies only
// when the object is there but names no mode.
PrintBedPickupReadyCheck readyCheck(element reply)
{
    PrintBedPickupReadyCheck c;
    const std::optional<element> json = objectOrNone(reply, "readyCheck");
    if (!json) {
        return c;
    }
    c.ready = trueOnly(*json, "ready");
    c.mode = text(*json, "mode", QStringLiteral("manual"));
    if (const std::optional<element> state = objectIfObject(*json, "reportedState")) {
        // The state is kept as JSON, so this is the one place where part of the reply is built
        // into a general tree.
        c.reportedState = toJson(*state);
    }
    c.reasons = stringList(*json, "reasons");
    return c;
}

PrintBedPickupPlanResult readPrintBedPlan(element json)
{
    PrintBedPickupPlanResult r;
    checkAlternatives(json, printBedCandidate);
    r.sessionId = text(json, "sessionId");
    r.printerId = text(json, "printerId");
    r.recipeId = text(json, "recipeId");
    if (const std::optional<element> selected = objectIfObject(json, "selectedPlan")) {
        r.selectedPlan = printBedCandidate(*selected);
    }
    checkIntMap(json, "rejectSummary");
    checkPrinter(json);
    checkRecipe(json);
    checkPart(json);
    r.readyCheck = readyCheck(json);
    return r;
}

// The parser is local and the elements point into its memory, so a reply must own all its data by
// the time read returns. The template lets both plan kinds share the parsing and the error
// handling.
template <class Reply, class Read>
std::optional<Reply> readReply(std::string_view bytes, Read read)
{
    // simdjson's depth limit refuses exactly what the general reader's nesting check refuses
    // (more than that many arrays and objects open at once), without a pass of its own.
    simdjson::dom::parser parser;
    element root;
    // allocate comes first because it is what sets the depth limit. parse copies the bytes when it
    // needs padding behind them, so the caller's view needs none. The root type is tested last,
    // once get has filled root.
    if (parser.allocate(bytes.size(), kFastReadMaxNesting) != simdjson::SUCCESS
        || parser.parse(bytes.data(), bytes.size()).get(root) != simdjson::SUCCESS || root.type() != FastType::OBJECT) {
        return std::nullopt;
    }
    try {
        return read(root);
    } catch (const FastReadRefused&) {
        return std::nullopt;
    } catch (const simdjson::simdjson_error&) {
        // The checked conversions raise this when an element is not of the kind asked for; it too
        // sends the reply to the general reader.
        return std::nullopt;
    }
}

}  // namespace workstation_fast_dom

namespace workstation_fast_read {

std::optional<AssemblyProcessPlanResult> assemblyPlan(std::string_view bytes)
{
    return workstation_fast_dom::readReply<AssemblyProcessPlanResult>(bytes, workstation_fast_dom::readAssemblyPlan);
}

std::optional<PrintBedPickupPlanResult> printBedPlan(std::string_view bytes)
{
    return workstation_fast_dom::readReply<PrintBedPickupPlanResult>(bytes, workstation_fast_dom::readPrintBedPlan);
}

}  // namespace workstation_fast_read
