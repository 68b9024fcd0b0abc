#pragma once

#include "communication/robot_communicator.h"
#include "models/block.h"
#include "models/device_config.h"
#include "models/saved_trajectory.h"
#include "providers/robot_provider.h"
#include "services/motion_stop_registry.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// Every wait of a run, in milliseconds; the defaults are the product's.
struct ProgramExecutorTimings {
    int blockGapMs = 50;
    int jointGapMs = 20;
    int zeroGravityWaitMs = 100;
    int setSpeedWaitMs = 100;
    int trajectoryStartWaitMs = 1200;
    int minSmartWaitMs = 100;
    int maxSmartWaitMs = 10000;
    int moveJointBaseMs = 500;
    int moveToPoseBaseMs = 600;
    int gripperBaseMs = 300;
    int homeBaseMs = 2000;  // backToZero and backToInitial
};

// Runs one block program on the arm, block after block, with fixed or computed waits; it never
// reads the arm's state. Used for one run.
class ProgramExecutor : public QObject {
    Q_OBJECT
public:
    using Timings = ProgramExecutorTimings;

    struct Callbacks {
        std::function<void()> onStart;
        std::function<void()> onComplete;
        std::function<void(const QString&)> onError;
        std::function<void(int)> onBlockStart;
    };

    // Every wait of a run goes through this; tests put in one that records and hurries.
    using Sleep = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    ProgramExecutor(std::vector<Block> blocks, RobotCommunicatorPtr communicator, SpeedMode speedMode,
                    QMap<SpeedMode, SpeedParams> speedParams, DeviceConfig deviceConfig,
                    QList<SavedTrajectory> savedTrajectories, Callbacks callbacks, Timings timings = {},
                    QObject* parent = nullptr);
    ~ProgramExecutor() override;

    void setSleep(Sleep sleep) { _sleep = std::move(sleep); }
    // While a run goes, a disconnect or exit stops it through the registry.
    void setMotionStopRegistry(std::shared_ptr<MotionStopRegistry> registry) { _registry = std::move(registry); }

    // Refuses a program that would move the arm unsafely (onError, stop, nothing sent);
    // otherwise onStart and the first block up to its first wait before it returns.
    void run();
    // Ends the run before its next step and sends "normal_mode"; every call sends it again.
    void stop();
    bool isRunning() const { return _running; }

    // The smart wait of a block type in a speed mode, in milliseconds.
    int smartWaitMs(BlockType type, SpeedMode mode) const;
    // The text of an unsupported-operation failure: "Unsupported operation: " + message.
    static QString unsupported(const QString& message);

    // A parameter read as the blocks are run: the reason the program is refused, or none.
    static std::optional<QString> checkBlock(const Block& block, const QList<SavedTrajectory>& savedTrajectories);

private:
    QCoro::Task<void> runLoop();
    QCoro::Task<void> executeBlock(const Block& block, SpeedParams limits);
    QCoro::Task<void> playTrajectory(const Block& block, SpeedParams limits);
    QCoro::Task<void> wait(int ms);
    void send(const Json& command);

    std::vector<Block> _blocks;
    RobotCommunicatorPtr _communicator;
    SpeedMode _speedMode;
    QMap<SpeedMode, SpeedParams> _speedParams;
    DeviceConfig _deviceConfig;
    QList<SavedTrajectory> _savedTrajectories;
    Callbacks _callbacks;
    Timings _timings;
    Sleep _sleep;
    std::shared_ptr<MotionStopRegistry> _registry;
    MotionStopRegistration _motionStop;
    bool _running = false;
    size_t _index = 0;
    // Bumped by every stop: a step that wakes after a stop sees another generation and ends.
    quint64 _generation = 0;
};
