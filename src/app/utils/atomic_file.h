#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// The one way files of this station are replaced: the bytes go to a temporary file beside the
// target, which is renamed over it only when complete, so a failed or interrupted write leaves
// the old file as it was.
namespace atomic_file {

struct Failure {
    // `open`: the temporary file could not be created; `write`: writing or renaming failed.
    enum class Stage { open, write };
    Stage stage;
    QString reason;  // the file system's own words
};

// Replaces the file at `path` with `bytes`; none on success.
std::optional<Failure> replace(const QString& path, QByteArrayView bytes);

// Removes the temporaries that a replace of `fileName` in `dir` left when the process was
// killed mid-write; call it only while no replace of that file runs. Gives the removed paths.
QStringList removeStaleTemporaries(const QString& dir, const QString& fileName);

}  // namespace atomic_file
