#include "test_class.h"

#include "test_class_table.h"

#include "main/scene_graph_choice.h"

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

void chooseBackendAsked()
{
    // Without the variable the test keeps Qt's own choice (software under offscreen).
    if (qEnvironmentVariableIsSet("QUILLMOOR_SCENE_GRAPH")) {
        chooseSceneGraph();
    }
}

} // namespace testclass
