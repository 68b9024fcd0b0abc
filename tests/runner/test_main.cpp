// The main of every test program: `<program> <TestClass> [Qt Test arguments]` runs one class.
// With no class named it lists the program's classes.

#include "support/test_class_table.h"
#include "support/test_wait.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const auto& classes = testclass::table();
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s <test class> [Qt Test arguments]\nclasses:\n", argv[0]);
        for (const auto& [name, run] : classes) {
            std::fprintf(stderr, "  %s\n", name.c_str());
        }
        return 2;
    }
    const auto found = classes.find(argv[1]);
    if (found == classes.end()) {
        std::fprintf(stderr, "%s: no test class %s\n", argv[0], argv[1]);
        return 2;
    }
    // Qt Test's watchdog (5 min per test function and data row) is a wait like any other.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT")) {
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(testwait::ms(300'000)));
    }
    // The class sees the program name followed by its own arguments.
    argv[1] = argv[0];
    return found->second(argc - 1, argv + 1);
}
