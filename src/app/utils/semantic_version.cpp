/*
 * Parses version text into numbers and identifier lists, and puts two versions in order. The
 * pattern in parse fixes the overall shape, then the conversions and validIdentifiers reject what
 * it lets through. Comparison goes part by part and stops at the first difference, with
 * pre-release and build lists sharing compareIdentifiers.
 */
#include "semantic_version.h"

#include <QRegularExpression>

namespace {
bool validIdentifiers(const QStringList& ids)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z-]+$"));
    for (const QString& id : ids) {
        // The + in the pattern also rejects empty identifiers, such as the middle one that
        // splitting "a..b" leaves.
        if (!pattern.match(id).hasMatch()) {
            return false;
        }
    }
    return true;
}

bool isNumeric(const QString& id)
{
    bool ok = false;
    id.toULongLong(&ok);
    return ok;
}

int compareIdentifiers(const QStringList& a, const QStringList& b)
{
    for (qsizetype i = 0; i < qMin(a.size(), b.size()); ++i) {
        const bool an = isNumeric(a[i]);
        const bool bn = isNumeric(b[i]);
        if (an && bn) {
            const qulonglong x = a[i].toULongLong();
            const qulonglong y = b[i].toULongLong();
            if (x != y) {
                return x < y ? -1 : 1;
            }
        } else if (an != bn) {
            // A numeric identifier ranks below a textual one, so 1.0.0-1 comes before 1.0.0-alpha.
            // Two numbers compare by value, which puts 9 before 10, where text order would reverse
            // them.
            return an ? -1 : 1;
        } else if (const int c = QString::compare(a[i], b[i]); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    // All shared positions are equal here, so the longer list ranks higher: alpha is below
    // alpha.1.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return 0;
}
}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)(?:-([0-9A-Za-z.-]+))?(?:\\+([0-9A-Za-z.-]+))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    SemanticVersion version;
    bool ok1 = false, ok2 = false, ok3 = false;
    version.major = match.captured(1).toULongLong(&ok1);
    version.minor = match.captured(2).toULongLong(&ok2);
    version.patch = match.captured(3).toULongLong(&ok3);
    // The pattern does not limit the number of digits; a number too large for 64 bits, such as
    // 18446744073709551616, fails here.
    if (!ok1 || !ok2 || !ok3) {
        return std::nullopt;
    }
    if (match.hasCaptured(4) && !match.captured(4).isEmpty()) {
        version.preRelease = match.captured(4).split(QLatin1Char('.'));
    }
    if (match.hasCaptured(5) && !match.captured(5).isEmpty()) {
        version.build = match.captured(5).split(QLatin1Char('.'));
    }
    if (!validIdentifiers(version.preRelease) || !validIdentifiers(version.build)) {
        return std::nullopt;
    }
    return version;
}

int compareSemanticVersions(const SemanticVersion& a, const SemanticVersion& b)
{
    for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // Presence is settled before the lists are compared, because compareIdentifiers would rank an
    // empty list lowest, while a version without a pre-release must rank above one that has it.
    if (a.preRelease.isEmpty() != b.preRelease.isEmpty()) {
        return a.preRelease.isEmpty() ? 1 : -1;
    }
    if (const int c = compareIdentifiers(a.preRelease, b.preRelease); c != 0) {
        return c;
    }
    // Build metadata takes part in the order, so 1.0.0 is below 1.0.0+1 and zero means that the
    // build lists match too.
    if (a.build.isEmpty() != b.build.isEmpty()) {
        return a.build.isEmpty() ? -1 : 1;
    }
    return compareIdentifiers(a.build, b.build);
}
