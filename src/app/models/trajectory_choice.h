#pragma once

#include "models/saved_trajectory.h"
#include "utils/json_read.h"

#include <optional>

// The saved trajectory a playTrajectory block names: "trajectoryIndex" when it is an integer
// (a real, even a whole one, does not count) inside the list, else the first entry whose name
// is the non-empty "trajectoryName", else none. The editor's picker and the run agree on it.
std::optional<qsizetype> chooseSavedTrajectory(const Json& params, const QList<SavedTrajectory>& saved);
