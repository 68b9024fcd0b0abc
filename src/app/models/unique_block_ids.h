#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// Makes block ids unique in program order, since the editor keys its rows by them: a repeated
// id becomes the first of id-2, id-3, ... that no block before it holds.
class UniqueBlockIds {
public:
    QString take(const QString& id);

    // Ids looked up so far; stays linear in the number of ids taken, however they repeat.
    qint64 lookups() const { return _lookups; }

private:
    bool isTaken(const QString& id);

    QSet<QString> _taken;
    // Per repeated id, the suffix to try next: every smaller one is taken already.
    QHash<QString, int> _nextSuffix;
    qint64 _lookups = 0;
};
