#pragma once

#include <QByteArray>
#include <QString>

// What a fetched preview frame is worth. Only `whole` may be shown: the JPEG decoder fills what
// it could not read with grey and reports success, so a cut or damaged frame would otherwise
// look like a healthy picture.
enum class PreviewFrameCheck {
    whole,
    undecodable,  // no picture at all (not a JPEG, or a size beyond the allocation limit)
    truncated,    // no end-of-image marker: the frame was cut short
    damaged,      // the decoder reported corrupt data on the way
};

// Decodes the frame at an eighth of its size (a fraction of the full cost) to judge it. Safe to
// call from several threads at once.
PreviewFrameCheck checkPreviewFrame(const QByteArray& bytes);

// The log line's reason for a failed check.
QString previewFrameFailureText(PreviewFrameCheck check);
