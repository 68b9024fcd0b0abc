#pragma once

#include "providers/core/provider_scope.h"

// The folder of the per-arm settings files; empty means the application-support default.
// Tests point it at a temporary folder before the first store is read.
inline const auto settingsDirProvider = stateProvider<QString>(QStringLiteral("settingsDirProvider"), QString());
