#include "test_class.h"

#include "test_class_table.h"

namespace testclass {

std::map<std::string, Run>& table()
{
    static std::map<std::string, Run> classes;
    return classes;
}

bool add(const char* name, Run run)
{
    table().emplace(name, run);
    return true;
}

} // namespace testclass
