#pragma once

#include "test_class.h"

#include <map>
#include <string>

namespace testclass {

// Every class registered in this program, by name.
std::map<std::string, Run>& table();

} // namespace testclass
