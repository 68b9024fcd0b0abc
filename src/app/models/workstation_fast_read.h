#pragma once

#include "models/workstation_assembly.h"
#include "models/workstation_print_bed.h"

#include <optional>
#include <string_view>

// The plan replies read from their bytes through simdjson's DOM, with the reading rules of the
// models, without building a JSON tree. Anything the general reader might decide otherwise
// (a reading rule that fails, a kept text that is not a string, a value whose text form would be
// its JSON, nesting past the general limit, JSON simdjson refuses) gives none: the caller then
// reads the reply the general way, which decides it exactly as before.
namespace workstation_fast_read {

std::optional<AssemblyProcessPlanResult> assemblyPlan(std::string_view bytes);
std::optional<PrintBedPickupPlanResult> printBedPlan(std::string_view bytes);

}  // namespace workstation_fast_read
