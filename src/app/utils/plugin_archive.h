#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Extraction of a plug-in package held in memory into a fresh folder. Only regular files,
// folders and symbolic links are written: entries outside the folder, hard links, devices and
// FIFOs are skipped; modes are masked to 0755; links come last, relative and inside only,
// and never through another link.
namespace plugin_archive {

enum class Kind { zip, tarGz };

// The kind by the address path's ending (lower-cased by the caller); none when unsupported.
std::optional<Kind> kindOfPath(const QString& lowerPath);

struct Limits {
    qint64 maxEntries = 50'000;
    qint64 maxBytes = qint64(4) << 30;
};

struct Result {
    enum class Outcome { ok, tooLarge, damaged, fileError };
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

// Removes every symbolic link under `folder` whose resolved target is missing or outside it
// (re-checked after the layout changed). Gives the number removed.
int removeEscapingLinks(const QString& folder);

}  // namespace plugin_archive
