#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Extraction of a plug-in package held in memory into a fresh folder. Only regular files,
// folders and symbolic links are written: entries outside the folder, hard links, devices and
// FIFOs are skipped; modes are masked to 0755; links come last, relative and inside only,
// and never through another link. Each file's declared size counts against the byte cap
// before it is written (a sparse entry's holes stay holes but count in full).
namespace plugin_archive {

enum class Kind { zip, tarGz };

// The kind by the address path's ending (lower-cased by the caller); none when unsupported.
std::optional<Kind> kindOfPath(const QString& lowerPath);

struct Limits {
    qint64 maxEntries = 50'000;
    qint64 maxBytes = qint64(4) << 30;
};

// Entry names longer than these cannot be written below any staging folder.
inline constexpr qsizetype kMaxNameComponentBytes = 255;
inline constexpr qsizetype kMaxEntryPathBytes = 3072;

struct Result {
    // badName: an entry name no file system here can hold; `detail` never names our folders.
    enum class Outcome { ok, tooLarge, damaged, fileError, badName };
    Outcome outcome = Outcome::ok;
    QString detail;
    qint64 entries = 0;
    qint64 skipped = 0;
};

// Runs on any thread; touches nothing but `folder` (an existing, empty, real folder).
Result extract(const QByteArray& bytes, Kind kind, const QString& folder, Limits limits = {});

// The entry-name rule: the path relative to the folder, or none when it is absolute, holds
// "..", or is empty. "./" components are dropped.
std::optional<QString> relativeEntryPath(const QString& name);

// False when a name (as stored in the archive) is too long as a whole or in one component.
bool entryNameLengthFits(const QByteArray& rawName);

// Removes every symbolic link under `folder` whose resolved target is missing or outside it
// (re-checked after the layout changed). Gives the number removed.
int removeEscapingLinks(const QString& folder);

}  // namespace plugin_archive
