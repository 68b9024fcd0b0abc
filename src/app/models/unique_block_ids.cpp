#include "unique_block_ids.h"

namespace {
QString suffixed(const QString& id, int n)
{
    return id + QLatin1Char('-') + QString::number(n);
}
}  // namespace

QString UniqueBlockIds::take(const QString& id)
{
    if (!isTaken(id)) {
        _taken.insert(id);
        return id;
    }
    // Nothing is ever released, so resuming after the last suffix given for this id finds
    // the same id as trying from 2, and passes over each taken id at most once.
    int& n = _nextSuffix[id];
    n = qMax(n, 2);
    QString candidate = suffixed(id, n);
    while (isTaken(candidate)) {
        candidate = suffixed(id, ++n);
    }
    ++n;
    _taken.insert(candidate);
    return candidate;
}

bool UniqueBlockIds::isTaken(const QString& id)
{
    ++_lookups;
    return _taken.contains(id);
}
