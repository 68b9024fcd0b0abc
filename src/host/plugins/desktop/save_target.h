#pragma once

#include <QString>
#include <QStringList>

// Where a name typed into a save dialog points, and whether the station can write a file there.
// Checked before the dialog closes, so that a name that cannot be written is said while the
// operator can still correct it.
namespace save_target {

// `typed` relative to `folder`, or absolute ("~/" being the home folder), made clean; empty when
// only blanks were typed. A name that ends in none of `extensions` ("arm", no dot; the selected
// filter's) gets the first of them, unless it names a folder (which check() then refuses).
QString resolve(const QString& typed, const QString& folder, const QStringList& extensions);

struct Verdict {
    enum class Kind { fresh, existing, refused };
    Kind kind = Kind::refused;
    QString reason;  // refused: why, in words for the operator
};

// Whether the file at `path` can be written as the station writes files (a temporary beside it,
// renamed over it). A folder, a FIFO, a device or a link is never written; a missing or
// unwritable folder is found by creating (and removing at once) a temporary file in it.
Verdict check(const QString& path);

}  // namespace save_target
