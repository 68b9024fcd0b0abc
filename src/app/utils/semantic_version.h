#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// major.minor.patch[-pre.release][+build], no surrounding blanks.
struct SemanticVersion {
    qulonglong major = 0;
    qulonglong minor = 0;
    qulonglong patch = 0;
    QStringList preRelease;
    QStringList build;

    static std::optional<SemanticVersion> parse(const QString& text);
};

// Negative, zero or positive like a three-way comparison: numbers, then pre-release (a release
// is above its pre-releases), then build (none is below any).
int compareSemanticVersions(const SemanticVersion& a, const SemanticVersion& b);
