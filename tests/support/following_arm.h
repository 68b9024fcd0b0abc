#pragma once

#include "support/fake_arm_motion.h"
#include "support/recording_communicator.h"

#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"

#include <QTimer>

#include <memory>

// A working link whose arm moves: every command is recorded and applied to a FakeArmMotion,
// which is stepped on a timer and fanned out into the scope's live cells as the state listener
// would. Publish `link` in communicatorProvider to connect a page to it.
class FollowingArm : public QObject {
public:
    class Link : public RecordingCommunicator {
    public:
        explicit Link(FakeArmMotion& motion) : _motion(motion) {}
        void sendCommand(const Json& command) override
        {
            RecordingCommunicator::sendCommand(command);
            _motion.apply(command);
        }

    private:
        FakeArmMotion& _motion;
    };

    explicit FollowingArm(ProviderScope& scope, FakeArmMotion::Options options = {}, QObject* parent = nullptr);

    // Steps the model and publishes its state every stepMs.
    void start() { _timer.start(); }
    void stop() { _timer.stop(); }
    // Publishes the present state once.
    void publish();

    FakeArmMotion motion;
    std::shared_ptr<Link> link;

private:
    StateFanOut _fanOut;
    QTimer _timer;
};
