#pragma once

#include "models/saved_trajectory.h"
#include "providers/core/provider_scope.h"

#include <QList>

#include <optional>

// The frames of the taught trajectory selected on the teaching page; the arm view draws them
// as the tool path. None while nothing is selected.
inline const auto selectedTrajectoryProvider =
    stateProvider<std::optional<QList<JointFrame>>>(QStringLiteral("selectedTrajectoryProvider"), std::nullopt);
