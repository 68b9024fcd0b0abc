#pragma once

#include "navigation/app_navigator.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// Stands in for the person in front of the navigator's dialogs: records every dialog shown and
// answers the next one of a purpose (or component file, "ConfirmDialog.qml") with a queued result
// as soon as it opens. A dialog no queued answer matches goes to the fallback, else stays open.
class DialogAnswerer : public QObject {
    Q_OBJECT
public:
    struct Shown {
        QPointer<DialogHandle> handle;
        QString file;
        DialogPurpose purpose;
        QVariantMap properties;
    };
    using Fallback = std::function<void(DialogHandle* handle, const QString& file)>;

    explicit DialogAnswerer(AppNavigator& navigator, QObject* parent = nullptr);

    void answerNext(DialogPurpose purpose, QVariant result);
    void answerNext(const QString& file, QVariant result);
    void setFallback(Fallback fallback) { _fallback = std::move(fallback); }

    const QList<Shown>& shown() const { return _shown; }
    int count() const { return int(_shown.size()); }
    bool isEmpty() const { return _shown.isEmpty(); }
    QStringList files() const;
    QList<QVariantMap> properties() const;
    // The first and the latest dialog shown; null before any (or once deleted).
    DialogHandle* first() const { return _shown.isEmpty() ? nullptr : _shown.constFirst().handle.data(); }
    DialogHandle* last() const { return _shown.isEmpty() ? nullptr : _shown.constLast().handle.data(); }
    void clear() { _shown.clear(); }

private:
    struct Queued {
        DialogPurpose purpose;
        QString file;  // empty: matched by purpose
        QVariant result;
    };
    void onOpened(DialogHandle* handle);

    QList<Shown> _shown;
    QList<Queued> _queued;
    Fallback _fallback;
};
