/*
 * Moves a simulated arm on a timer and fans its state out to the scope, once at construction and
 * then after each step.
 */
#include "support/following_arm.h"

FollowingArm::FollowingArm(ProviderScope& scope, FakeArmMotion::Options options, QObject* parent)
    : QObject(parent), motion(options), link(std::make_shared<Link>(motion)), _fanOut(scope)
{
    _timer.setInterval(options.stepMs);
    connect(&_timer, &QTimer::timeout, this, [this] {
        // The interval is in milliseconds and advance() is given seconds.
        motion.advance(_timer.interval() / 1000.0);
        publish();
    });
    publish();
}

void FollowingArm::publish()
{
    _fanOut.handle(motion.state());
}
