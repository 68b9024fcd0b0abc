#pragma once

#include "models/workstation_plugin_state.h"
#include "providers/core/provider_scope.h"

// The plug-in manager's state. Until the manager exists it stays in its loading state with no
// plug-ins, which the pages treat as "nothing known yet".
inline const auto workstationPluginManagerProvider = stateProvider<WorkstationPluginManagerState>(
    QStringLiteral("workstationPluginManagerProvider"), WorkstationPluginManagerState{});
