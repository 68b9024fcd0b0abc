#pragma once

#include "models/device_config.h"
#include "providers/core/provider_scope.h"

// The selected arm's configuration (the default one while none is stored or selected).
inline const auto deviceConfigProvider = stateProvider<DeviceConfig>(QStringLiteral("deviceConfigProvider"), DeviceConfig{});
