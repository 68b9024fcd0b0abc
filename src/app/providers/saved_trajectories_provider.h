#pragma once

#include "models/saved_trajectory.h"
#include "providers/core/provider_scope.h"

#include <QList>

// The taught trajectories of this run, in the order they were added; kept in memory only.
class SavedTrajectoriesNotifier : public Cell<QList<SavedTrajectory>> {
public:
    explicit SavedTrajectoriesNotifier(QString id) : Cell<QList<SavedTrajectory>>(std::move(id), {}) {}

    // Appends a copy of `points` under `name`.
    void addTrajectory(const QString& name, const QList<JointFrame>& points);
    // Removes the entry at `index`; an index outside the list changes nothing.
    void removeTrajectory(qsizetype index);
};

inline const auto savedTrajectoriesProvider =
    notifierProvider<SavedTrajectoriesNotifier>(QStringLiteral("savedTrajectoriesProvider"));
