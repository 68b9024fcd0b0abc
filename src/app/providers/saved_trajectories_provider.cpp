/*
 * Both edits build a changed copy, store it and only then emit changed(), so a watcher that reads
 * the cell on the signal finds the finished list.
 */
#include "providers/saved_trajectories_provider.h"

void SavedTrajectoriesNotifier::addTrajectory(const QString& name, const QList<JointFrame>& points)
{
    QList<SavedTrajectory> next = _value;
    next.append(SavedTrajectory{name, points});
    _value = std::move(next);
    emit changed();
}

void SavedTrajectoriesNotifier::removeTrajectory(qsizetype index)
{
    if (index < 0 || index >= _value.size()) {
        return;
    }
    QList<SavedTrajectory> next = _value;
    next.removeAt(index);
    _value = std::move(next);
    emit changed();
}
