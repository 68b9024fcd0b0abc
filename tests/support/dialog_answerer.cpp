/*
 * Records each dialog the navigator opens, then closes it with the first queued answer that fits.
 * Each answer is used up by one dialog.
 */
#include "dialog_answerer.h"

DialogAnswerer::DialogAnswerer(AppNavigator& navigator, QObject* parent) : QObject(parent)
{
    connect(&navigator, &AppNavigator::dialogOpened, this, &DialogAnswerer::onOpened);
}

void DialogAnswerer::answerNext(DialogPurpose purpose, QVariant result)
{
    _queued.append({purpose, {}, std::move(result)});
}

void DialogAnswerer::answerNext(const QString& file, QVariant result)
{
    // The purpose is only a filler here: with a file name set, matching looks at the file alone.
    _queued.append({DialogPurpose::other, file, std::move(result)});
}

QStringList DialogAnswerer::files() const
{
    QStringList files;
    for (const Shown& each : _shown) {
        files << each.file;
    }
    return files;
}

QList<QVariantMap> DialogAnswerer::properties() const
{
    QList<QVariantMap> properties;
    for (const Shown& each : _shown) {
        properties << each.properties;
    }
    return properties;
}

void DialogAnswerer::onOpened(DialogHandle* handle)
{
    const QString file = handle->source().fileName();
    _shown.append({handle, file, handle->purpose(), handle->properties()});
    for (qsizetype i = 0; i < _queued.size(); ++i) {
        const Queued& queued = _queued.at(i);
        if (queued.file.isEmpty() ? queued.purpose == handle->purpose() : queued.file == file) {
            // The answer is taken out before the close, because closing can let the waiting code
            // open its next dialog and re-enter this method. From here on the queued reference is
            // no longer valid.
            const QVariant result = _queued.takeAt(i).result;
            handle->close(result);
            return;
        }
    }
    if (_fallback) {
        _fallback(handle, file);
    }
}
