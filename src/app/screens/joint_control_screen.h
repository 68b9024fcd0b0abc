#pragma once

#include "models/joint_limits.h"
#include "providers/core/provider_scope.h"
#include "screens/joint_cards_model.h"
#include "providers/robot_provider.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <functional>
#include <optional>

// The speed modes as QML sees them: SpeedMode.Safe, SpeedMode.Normal, SpeedMode.Sport.
namespace speed_mode_qml {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(speed_mode)
QML_NAMED_ELEMENT(SpeedMode)
}  // namespace speed_mode_qml

// The command mode sent as "mode" with every joint target of the joint page.
enum class ArmControlMode { dynamic, balance, precise };

// 1, 0, 4: the arm's codes (the default, balance, is 0).
int armControlModeCode(ArmControlMode mode);

// What the page needs from the selected arm's device configuration: whether a gripper card is
// shown and the conversions between the slider (0 closed .. 1 open) and the motor position.
struct GripperSettings {
    bool shown = false;
    std::function<double(double)> percentToPosition;
    std::function<double(double)> positionToPercent;
};

// Every decision of the joint control page: slider targets, enabling, the commands it sends.
// Slider values live here; the view binds them one way and reports user moves only.
class JointControlScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(bool armEnabled READ armEnabled NOTIFY changed)
    Q_PROPERTY(bool sendingEnabled READ sendingEnabled NOTIFY changed)
    Q_PROPERTY(QString controlMode READ controlMode NOTIFY changed)
    Q_PROPERTY(int commandMode READ commandModeIndex NOTIFY changed)
    Q_PROPERTY(QVariantList commandModes READ commandModes CONSTANT)
    Q_PROPERTY(speed_mode::SpeedMode speedMode READ speedMode NOTIFY changed)
    // The cards change at the arm's rate, apart from everything else and at most once a frame.
    Q_PROPERTY(JointCardsModel* jointCards READ jointCards CONSTANT)
    Q_PROPERTY(bool gripperShown READ gripperShown NOTIFY changed)
    Q_PROPERTY(double gripperPercent READ gripperPercent NOTIFY changed)
    Q_PROPERTY(QString gripperPercentText READ gripperPercentText NOTIFY changed)
    Q_PROPERTY(bool showEnableHint READ showEnableHint NOTIFY changed)
    Q_PROPERTY(bool slidersEnabled READ slidersEnabled NOTIFY changed)
    Q_PROPERTY(bool commandModeButtonsEnabled READ commandModeButtonsEnabled NOTIFY changed)
    Q_PROPERTY(bool normalButtonEnabled READ normalButtonEnabled NOTIFY changed)
    Q_PROPERTY(bool zeroGravityButtonEnabled READ zeroGravityButtonEnabled NOTIFY changed)
    Q_PROPERTY(bool impedanceButtonEnabled READ impedanceButtonEnabled CONSTANT)
    Q_PROPERTY(bool stopSendButtonEnabled READ stopSendButtonEnabled NOTIFY changed)
    Q_PROPERTY(QString stopSendLabel READ stopSendLabel NOTIFY changed)
    Q_PROPERTY(bool enableButtonEnabled READ enableButtonEnabled NOTIFY changed)
    Q_PROPERTY(QString enableLabel READ enableLabel NOTIFY changed)
    Q_PROPERTY(bool homeButtonsEnabled READ homeButtonsEnabled NOTIFY changed)
    Q_PROPERTY(bool speedButtonsEnabled READ speedButtonsEnabled NOTIFY changed)
public:
    static constexpr std::array<double, 6> zeroJointTarget{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    static constexpr std::array<double, 6> initialJointTarget{0.0, 0.6, 2.1, 0.0, 0.0, 0.0};

    // Uses ProviderScope::current(). The sliders are filled from the feedback once the event
    // loop turns (the page's first frame).
    explicit JointControlScreenState(QObject* parent = nullptr);

    // Until the device configuration is wired, the page shows no gripper card.
    void setGripperSettingsSource(std::function<GripperSettings()> source);
    // The device configuration changed: re-read the gripper settings and redraw.
    void gripperSettingsChanged();

    bool connected() const;
    bool armEnabled() const { return _armEnabled; }
    bool sendingEnabled() const { return _sendingEnabled; }
    QString controlMode() const { return _controlMode; }
    ArmControlMode commandMode() const { return _commandMode; }
    int commandModeIndex() const { return int(_commandMode); }
    QVariantList commandModes() const;
    SpeedMode speedMode() const;
    // The cards as the current state gives them, one map per joint.
    QVariantList joints() const;
    JointCardsModel* jointCards() { return &_cardsModel; }
    // Cards waiting for the next frame interval are written to the model now.
    void flushJointCards();
    double jointDegrees(int joint) const;
    bool slidersInitialized() const { return _slidersInitialized; }
    bool gripperShown() const { return _gripper.shown; }
    double gripperPercent() const { return _gripperPercent; }
    QString gripperPercentText() const;
    bool showEnableHint() const { return !_armEnabled; }

    bool slidersEnabled() const;
    bool commandModeButtonsEnabled() const;
    bool normalButtonEnabled() const;
    bool zeroGravityButtonEnabled() const;
    bool impedanceButtonEnabled() const { return false; }
    bool stopSendButtonEnabled() const;
    QString stopSendLabel() const;
    bool enableButtonEnabled() const;
    QString enableLabel() const;
    bool homeButtonsEnabled() const;
    bool speedButtonsEnabled() const;

    // A user move of joint n's slider (degrees); the view calls this from onMoved only.
    Q_INVOKABLE void moveJoint(int joint, double degrees);
    // Joint n's slider was pressed or released: drives the highlight in the arm view.
    Q_INVOKABLE void setJointPressed(int joint, bool pressed);
    Q_INVOKABLE void moveGripper(double percent);
    Q_INVOKABLE void selectCommandMode(int index);
    Q_INVOKABLE void pressNormal();
    Q_INVOKABLE void pressZeroGravity();
    Q_INVOKABLE void pressStopSend();
    Q_INVOKABLE void pressEnable();
    Q_INVOKABLE void pressBackToZero();
    Q_INVOKABLE void pressBackToInitial();
    // "sport", "normal" or "safe".
    Q_INVOKABLE void selectSpeedMode(speed_mode::SpeedMode mode);

    // Fills the sliders from the feedback, once.
    void initializeSlidersFromCurrentState();

signals:
    void changed();

private:
    bool armReady() const { return _armEnabled && _sendingEnabled; }
    bool inNormalMode() const;
    RobotCommunicatorPtr link() const;
    std::optional<SpeedParams> currentLimits() const;
    void send(const Json& command);
    void sendJointCommand(int joint, double degrees);
    void sendGripperCommand(double percent);
    void enableArmHoldCurrent();
    void disableArmControls();
    void setLocalToTargets(const std::array<double, 6>& radians);
    // Writes a measured or target angle (radians) into the slider, clamped; false when not finite.
    bool setJointFromRadians(int joint, double radians);
    void onLinkChanged();
    void onJointStatesChanged();
    JointCardsModel::Cards cards() const;

    QPointer<ProviderScope> _scope;
    std::array<double, 6> _jointDegrees{};
    double _gripperPercent = 0.5;
    QString _controlMode = QStringLiteral("normal");
    ArmControlMode _commandMode = ArmControlMode::balance;
    bool _sendingEnabled = true;
    bool _armEnabled = false;
    bool _slidersInitialized = false;
    std::function<GripperSettings()> _gripperSource;
    GripperSettings _gripper;

    CellSubscription _linkWatch;
    CellSubscription _jointsWatch;
    CellSubscription _speedWatch;
    CellSubscription _configWatch;
    JointCardsModel _cardsModel;
    // Feedback at the arm's rate reaches the cards once per display frame.
    QTimer _cardsTimer;
};
