/*
 * Scales test time-outs by one factor, read from the environment once and then kept.
 */
#include "test_wait.h"

#include <QTest>

#include <algorithm>
#include <climits>
#include <cmath>

namespace testwait {

double factor()
{
    static const double value = [] {
        bool ok = false;
        const double asked = qEnvironmentVariable("QUILLMOOR_TEST_WAIT_FACTOR").toDouble(&ok);
        return ok && std::isfinite(asked) && asked > 0 ? asked : 3.0;
    }();
    return value;
}

int ms(int baseMs)
{
    // 5000 becomes 15000 at factor 3; the ceiling keeps a huge factor from overflowing int.
    return int(std::clamp(std::ceil(double(baseMs) * factor()), 0.0, double(INT_MAX / 4)));
}

bool until(const std::function<bool()>& condition, int baseMs)
{
    return QTest::qWaitFor(condition, ms(baseMs));
}

}  // namespace testwait
