#pragma once

// Test classes of one folder share one program. Each class registers itself under its name;
// the program's first argument picks the class to run, so CTest still runs and names each class
// on its own. The three forms mirror Qt's QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN.

#include <QGuiApplication>
#include <QTest>

#include "support/test_wait.h"

#include <type_traits>

namespace testclass {

// Runs one class, or a test of its own, with the remaining arguments (argv[0] is the program).
using Run = int (*)(int argc, char** argv);

bool add(const char* name, Run run);

// Picture tests run once per scene-graph backend: QUILLMOOR_SCENE_GRAPH names it.
void chooseBackendAsked();

template <typename TestObject, typename Application>
int runIn(int argc, char** argv)
{
    Application app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if constexpr (std::is_base_of_v<QGuiApplication, Application>) {
        chooseBackendAsked();
    }
    TestObject test;
    return QTest::qExec(&test, argc, argv);
}

template <typename TestObject>
int runWithoutApplication(int argc, char** argv)
{
    TestObject test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace testclass

#define QUILLMOOR_TEST_REGISTER(Name, ...)                                                        \
    namespace {                                                                                   \
    [[maybe_unused]] const bool registered##Name = testclass::add(#Name, __VA_ARGS__);            \
    }

#define QUILLMOOR_TEST_MAIN(TestObject)                                                           \
    QUILLMOOR_TEST_REGISTER(TestObject, &testclass::runIn<TestObject, QGuiApplication>)
#define QUILLMOOR_TEST_GUILESS_MAIN(TestObject)                                                   \
    QUILLMOOR_TEST_REGISTER(TestObject, &testclass::runIn<TestObject, QCoreApplication>)
#define QUILLMOOR_TEST_APPLESS_MAIN(TestObject)                                                   \
    QUILLMOOR_TEST_REGISTER(TestObject, &testclass::runWithoutApplication<TestObject>)
// A test that is a program of its own: `int run(int argc, char** argv)`.
#define QUILLMOOR_TEST_FUNCTION(Name, function) QUILLMOOR_TEST_REGISTER(Name, &function)
