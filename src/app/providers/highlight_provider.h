#pragma once

#include "providers/core/provider_scope.h"

#include <optional>

// The joint the joint page points at; the arm view draws a halo around it.
inline const auto currentHighlightedJointProvider =
    stateProvider<std::optional<int>>(QStringLiteral("currentHighlightedJointProvider"), std::nullopt);
