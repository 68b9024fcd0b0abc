#pragma once

// A wait in a test detects a failure; it measures nothing. Every such wait (QTRY_*, signal spies,
// ready conditions, child processes, tasks, CTest's limit per test) gets room for a sanitizer build
// on a loaded machine from one factor: QUILLMOOR_TEST_WAIT_FACTOR (default 3, enough for a load of
// about 20 on eight cores), which CI raises on a slower machine. Pauses (QTest::qWait) and the
// quiet spells a test waits out to see that nothing more comes are not scaled.

#include <QtTest/qtestcase.h>

#include <chrono>
#include <functional>

namespace testwait {

// The factor from the environment (a positive number), else the default.
double factor();

// `baseMs` scaled by the factor.
int ms(int baseMs);

inline std::chrono::milliseconds scaled(std::chrono::milliseconds base)
{
    return std::chrono::milliseconds(ms(int(base.count())));
}

// Waits, processing events, until `condition` holds or `baseMs` scaled has passed.
bool until(const std::function<bool()>& condition, int baseMs = 5000);

}  // namespace testwait

// Qt's QTRY_* macros all expand to QTRY_IMPL with their time-out (5 s when none is given): the
// same loop, with the time-out scaled.
#ifndef QTRY_IMPL
#error "QtTest no longer defines QTRY_IMPL: scale the QTRY_* time-outs another way"
#endif
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout)                                                                   \
    const int qt_test_timeoutValue = testwait::ms(timeout);                                        \
    const int qt_test_step = qt_test_timeoutValue < 350 ? qt_test_timeoutValue / 7 + 1 : 50;       \
    { QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step) }                                   \
    QTRY_TIMEOUT_DEBUG_IMPL(expr, qt_test_timeoutValue, qt_test_step)
