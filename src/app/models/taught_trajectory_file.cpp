/*
 * Turns taught trajectories into JSON bytes and back, with disk access kept apart in read and
 * write, so that encode and decode work on bytes alone. decode first tries a one-pass reader for
 * the exporter's plain shape and falls back to the general JSON reader when that gives nothing.
 * Both paths end in checkFrames, so frames are accepted or refused by the same rules whichever
 * reader took them. ReadError covers bytes or JSON that cannot be read, FormatError covers frames
 * that cannot be used, and WriteError covers both a non-finite number in encode and a failed
 * replace.
 */
#include "models/taught_trajectory_file.h"

#include "utils/atomic_file.h"
#include "utils/bounded_file.h"
#include "utils/iso_date_time.h"
#include "utils/json_append.h"
#include "utils/json_read.h"
#include "utils/json_write.h"
#include "utils/motion_targets.h"


#include <charconv>
#include <cmath>
#include <cstdint>

namespace taught_trajectory_file {
namespace {

// Frames are flat arrays; anything deeper is not a trajectory file.
constexpr int kMaxNesting = 8;

// Shared by the empty list and the wrong joint count, so both give the same text.
QString invalidFramesMessage()
{
    return QStringLiteral("轨迹点无效或关节数不等于6");
}

}  // namespace

// Works unit by unit, so a character stored as a surrogate pair becomes two underscores and the
// length stays the same: "a b-1" becomes "a_b_1". Different names can therefore give the same file
// name.
QString exportFileName(const QString& name)
{
    QString safe = name;
    for (QChar& c : safe) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_';
        if (!keep) {
            c = QLatin1Char('_');
        }
    }
    return QStringLiteral("vantor_arm_trajectory_") + safe + QStringLiteral(".json");
}

QByteArray encode(const SavedTrajectory& trajectory, const QDateTime& createdAt)
{
    // Laid out directly, byte for byte as the general JSON writer writes the same object: an
    // hour of teaching is half a million numbers.
    const QDateTime local = createdAt.toLocalTime();
    std::string out;
    // Allows about 24 characters per number so that the string seldom has to grow: 1000 frames
    // reserve 64 + 1000 * 6 * 24 = 144064 bytes. This is an estimate, not a limit.
    out.reserve(64 + size_t(trajectory.points.size()) * 6 * 24);
    out += "{\"name\":";
    json_append::appendString(out, trajectory.name.toStdString());
    out += ",\"created_at\":";
    // QDateTime counts milliseconds and IsoDateTime is built from microseconds, hence the factor
    // of 1000.
    json_append::appendString(
        out, IsoDateTime::fromMicrosSinceEpoch(local.toMSecsSinceEpoch() * 1000, false).toIso().toStdString());
    out += ",\"points\":[";
    // Frames are written at whatever length they have; the rule of six joints is applied on
    // reading, in checkFrames.
    for (qsizetype i = 0; i < trajectory.points.size(); ++i) {
        out += i == 0 ? "[" : ",[";
        const JointFrame& frame = trajectory.points[i];
        for (qsizetype k = 0; k < frame.size(); ++k) {
            // JSON has no form for NaN or infinity, so one such value ends the whole export before
            // any bytes are returned.
            if (!std::isfinite(frame[k])) {
                throw WriteError(QStringLiteral("轨迹含无效数字"));
            }
            if (k > 0) {
                out += ',';
            }
            json_append::appendPlainAscii(out, frame[k]);
        }
        out += ']';
    }
    out += "]}";
    return QByteArray::fromStdString(out);
}

namespace {

// Reads a file of the shape the exporter writes in one pass: an object of "name" (a string
// without escapes, or null), "created_at" (likewise) and "points" (null, or arrays of numbers).
// Gives none on anything else, and on any doubt about what the general reader would make of
// it (escapes, duplicate keys, numbers out of range), so that reader decides.
class ExportedShapeReader {
public:
    // Keeps pointers into the text and a reference to the fallback name, so both must outlive the
    // reader. decode uses it as a temporary within one expression, which meets this.
    ExportedShapeReader(std::string_view text, const QString& fallbackName)
        : _p(text.data()), _end(text.data() + text.size()), _fallbackName(fallbackName)
    {
    }

    std::optional<SavedTrajectory> read()
    {
        SavedTrajectory trajectory;
        trajectory.name = _fallbackName;
        bool seenName = false;
        bool seenCreated = false;
        bool seenPoints = false;
        if (!take('{')) {
            return std::nullopt;
        }
        // An empty object is accepted here with the fallback name and no frames; checkFrames then
        // refuses it.
        if (!take('}')) {
            do {
                std::string_view key;
                if (!string(key) || !take(':')) {
                    return std::nullopt;
                }
                if (key == "name" && !seenName) {
                    seenName = true;
                    std::string_view name;
                    if (null()) {
                        // In a do-while loop, continue goes to the condition, so the comma after
                        // the null is still consumed. The fallback name set at the start stays.
                        continue;
                    }
                    if (!string(name)) {
                        return std::nullopt;
                    }
                    trajectory.name = QString::fromUtf8(name.data(), qsizetype(name.size()));
                } else if (key == "created_at" && !seenCreated) {
                    seenCreated = true;
                    std::string_view ignored;
                    if (!null() && !string(ignored)) {
                        return std::nullopt;
                    }
                } else if (key == "points" && !seenPoints) {
                    seenPoints = true;
                    if (!null() && !points(trajectory.points)) {
                        return std::nullopt;
                    }
                } else {
                    // Reached by an unknown key and also by the second copy of a known one,
                    // because its seen flag closes its own branch.
                    return std::nullopt;
                }
            } while (take(','));
            if (!take('}')) {
                return std::nullopt;
            }
        }
        skipSpace();
        // Only blanks may follow the closing brace; anything else discards the result, although
        // all before it was read.
        if (_p != _end) {
            return std::nullopt;
        }
        return trajectory;
    }

private:
    void skipSpace()
    {
        while (_p != _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) {
            ++_p;
        }
    }

    // Moves past the character only on a match, so after a failed take the caller can try another
    // character at the same place.
    bool take(char c)
    {
        skipSpace();
        if (_p != _end && *_p == c) {
            ++_p;
            return true;
        }
        return false;
    }

    bool null()
    {
        skipSpace();
        // Looks at four letters only. Text such as "nullx" passes here but fails at the next take,
        // which wants a comma or a closing brace.
        if (_end - _p >= 4 && std::string_view(_p, 4) == "null") {
            _p += 4;
            return true;
        }
        return false;
    }

    // Plain UTF-8 between quotes; escapes and control characters are left to the general reader.
    bool string(std::string_view& out)
    {
        if (!take('"')) {
            return false;
        }
        const char* begin = _p;
        while (_p != _end && *_p != '"') {
            const auto c = static_cast<unsigned char>(*_p);
            if (c == '\\' || c < 0x20) {
                return false;
            }
            if (c < 0x80) {
                ++_p;
                continue;
            }
            // Steps over a whole multi-byte sequence at once. A length of 0 means the bytes were
            // not accepted as one, and the text goes to the general reader.
            const size_t length = json_append::utf8SequenceLength(std::string_view(_p, size_t(_end - _p)), 0);
            if (length == 0) {
                return false;
            }
            _p += length;
        }
        if (_p == _end) {
            return false;
        }
        // The view points into the input itself; this works without decoding because escapes were
        // refused above.
        out = std::string_view(begin, size_t(_p - begin));
        ++_p;
        return true;
    }

    // Appends while it reads, so the list may be partly filled when this returns false; read then
    // drops the whole trajectory. A trailing comma, as in [1,], fails because number finds no
    // digit after it.
    bool points(QList<JointFrame>& frames)
    {
        if (!take('[')) {
            return false;
        }
        if (take(']')) {
            return true;
        }
        do {
            if (!take('[')) {
                return false;
            }
            JointFrame frame;
            frame.reserve(6);
            // An empty frame is let through here so that checkFrames refuses it with the same
            // error as on the general path.
            if (!take(']')) {
                do {
                    double value = 0;
                    if (!number(value)) {
                        return false;
                    }
                    frame.append(value);
                } while (take(','));
                if (!take(']')) {
                    return false;
                }
            }
            frames.append(std::move(frame));
        } while (take(','));
        return take(']');
    }

    // A JSON number as the general reader takes it: without a fraction or exponent an integer
    // (then turned into a real), otherwise the nearest real. Out of range gives none.
    bool number(double& out)
    {
        skipSpace();
        const char* begin = _p;
        const char* p = _p;
        if (p != _end && *p == '-') {
            ++p;
        }
        if (p == _end || !isDigit(*p)) {
            return false;
        }
        // A leading zero stands alone, as JSON demands: of "012" only the 0 is taken, and the
        // leftover 1 makes the next take fail.
        if (*p == '0') {
            ++p;
        } else {
            while (p != _end && isDigit(*p)) {
                ++p;
            }
        }
        bool integer = true;
        if (p != _end && *p == '.') {
            integer = false;
            ++p;
            if (p == _end || !isDigit(*p)) {
                return false;
            }
            while (p != _end && isDigit(*p)) {
                ++p;
            }
        }
        if (p != _end && (*p == 'e' || *p == 'E')) {
            integer = false;
            ++p;
            if (p != _end && (*p == '+' || *p == '-')) {
                ++p;
            }
            if (p == _end || !isDigit(*p)) {
                return false;
            }
            while (p != _end && isDigit(*p)) {
                ++p;
            }
        }
        // The position moves on before the conversion is checked. That does no harm, since a
        // failed conversion makes read give none and the reader is not used again.
        _p = p;
        if (integer) {
            // Negative integers are read as 64-bit signed and the rest as 64-bit unsigned:
            // 18446744073709551615 is taken, while 18446744073709551616 is out of range and is
            // left to the general reader. "-0" passes through the integer 0 and so loses its sign.
            if (*begin == '-') {
                std::int64_t value = 0;
                const auto [end, ec] = std::from_chars(begin, p, value);
                out = static_cast<double>(value);
                return ec == std::errc() && end == p;
            }
            std::uint64_t value = 0;
            const auto [end, ec] = std::from_chars(begin, p, value);
            out = static_cast<double>(value);
            return ec == std::errc() && end == p;
        }
        const auto [end, ec] = std::from_chars(begin, p, out);
        // A result of zero counts only if the text really says zero: "0.0e5" passes, while
        // "1e-400", too small for a double, is refused even if the conversion yields 0.
        return ec == std::errc() && end == p && std::isfinite(out) && (out != 0.0 || onlyZeroDigits(begin, p));
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // True when the mantissa is zero: a nonzero text that reads as 0 underflowed.
    static bool onlyZeroDigits(const char* begin, const char* end)
    {
        // Stops at the exponent, whose digits do not decide whether the value is zero: "0e5" is
        // still zero.
        for (const char* p = begin; p != end && *p != 'e' && *p != 'E'; ++p) {
            if (*p >= '1' && *p <= '9') {
                return false;
            }
        }
        return true;
    }

    // The next byte to read; a helper that succeeds leaves it just after what it took.
    const char* _p;
    const char* _end;
    const QString& _fallbackName;
};

// Every check the file's frames get, whichever reader read them.
void checkFrames(const SavedTrajectory& trajectory)
{
    // Also catches a file whose "points" is missing or null, since both readers leave the list
    // empty then.
    if (trajectory.points.isEmpty()) {
        throw FormatError(invalidFramesMessage());
    }
    for (qsizetype i = 0; i < trajectory.points.size(); ++i) {
        if (trajectory.points[i].size() != 6) {
            throw FormatError(invalidFramesMessage());
        }
        // Runs after the size test, so the check is given exactly six values. The message counts
        // frames from 1, and the first bad frame ends the loop.
        if (const auto reason = motion_targets::checkJointFrame(trajectory.points[i])) {
            throw FormatError(QStringLiteral("第 %1 个轨迹点%2").arg(i + 1).arg(*reason));
        }
    }
}

}  // namespace

SavedTrajectory decode(QByteArrayView bytes, const QString& fallbackName)
{
    const std::string_view text(bytes.data(), size_t(bytes.size()));
    if (std::optional<SavedTrajectory> exported = ExportedShapeReader(text, fallbackName).read()) {
        // A FormatError thrown here is final: a file that was read but has unusable frames is not
        // tried again with the general reader.
        checkFrames(*exported);
        return std::move(*exported);
    }
    return decodeWithGeneralReader(bytes, fallbackName);
}

SavedTrajectory decodeWithGeneralReader(QByteArrayView bytes, const QString& fallbackName)
{
    const std::string_view text(bytes.data(), size_t(bytes.size()));
    // Nesting is measured on the raw text before parsing, so too deep an input is refused before
    // any JSON value is built from it.
    if (!json_read::nestingWithin(text, kMaxNesting)) {
        throw ReadError(QStringLiteral("文件嵌套过深"));
    }
    const std::optional<Json> root = json_read::parse(text);
    if (!root) {
        throw ReadError(QStringLiteral("文件不是有效的 JSON"));
    }
    if (!root->is_object()) {
        throw ReadError(QStringLiteral("文件内容不是 JSON 对象"));
    }
    SavedTrajectory trajectory;
    const Json* name = json_read::find(*root, "name");
    // A missing name and a null one both take the fallback, while an empty string is kept as the
    // name.
    if (!name || name->is_null()) {
        trajectory.name = fallbackName;
    } else if (name->is_string()) {
        trajectory.name = QString::fromStdString(name->get<std::string>());
    } else {
        throw ReadError(json_read::missingFieldMessage("name"));
    }
    const Json* points = json_read::find(*root, "points");
    // Missing or null points are no ReadError; the list stays empty and checkFrames reports a
    // FormatError, as on the fast path.
    if (points && !points->is_null()) {
        if (!points->is_array()) {
            throw ReadError(json_read::missingFieldMessage("points"));
        }
        trajectory.points.reserve(qsizetype(points->size()));
        for (const Json& element : *points) {
            if (!element.is_array()) {
                throw ReadError(json_read::missingFieldMessage("points"));
            }
            JointFrame frame;
            frame.reserve(qsizetype(element.size()));
            for (const Json& value : element) {
                if (!value.is_number()) {
                    throw ReadError(json_read::missingFieldMessage("points"));
                }
                frame.append(value.get<double>());
            }
            trajectory.points.append(std::move(frame));
        }
    }
    checkFrames(trajectory);
    return trajectory;
}

void write(const QString& path, const QByteArray& bytes)
{
    if (const auto failure = atomic_file::replace(path, bytes)) {
        throw WriteError(failure->reason);
    }
}

QByteArray read(const QString& path)
{
    bounded_file::ReadResult file = bounded_file::read(path, {.maxBytes = kMaxFileBytes});
    // Handled apart so that the message can name the cap; the 64 MiB in the text must be changed
    // together with kMaxFileBytes.
    if (file.outcome == bounded_file::ReadResult::Outcome::tooLarge) {
        throw ReadError(QStringLiteral("文件过大（超过 64 MiB）"));
    }
    if (!file.ok()) {
        throw ReadError(bounded_file::failureText(file));
    }
    return std::move(file.bytes);
}

}  // namespace taught_trajectory_file
