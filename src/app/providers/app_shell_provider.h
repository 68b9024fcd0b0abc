#pragma once

#include "providers/core/provider_scope.h"

#include <optional>

// A request to the shell, carried out after the current frame.
enum class AppShellCommand { goConnectionPage, disconnectRobot };

inline const auto appShellCommandProvider =
    stateProvider<std::optional<AppShellCommand>>(QStringLiteral("appShellCommandProvider"), std::nullopt);
