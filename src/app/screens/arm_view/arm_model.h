#pragma once

#include "models/motor_state.h"
#include "models/saved_trajectory.h"
#include "utils/gripper_visual_spec.h"

#include "scene3d/node.h"

#include <map>
#include <memory>
#include <optional>

// "joint" and one digit 1..6, in any case, binds as that joint.
std::optional<int> armJointNumberFromNodeName(const QString& name);

// The tool point in the end link's own frame, metres.
inline const Eigen::Vector3d kArmToolPointOffset(0.03756246, 0.02827643, 0);

// Joint number to angle in radians: what the model is posed from.
using ArmJointValues = std::map<int, double>;
// The live joint states' positions.
ArmJointValues armJointValues(const JointStates& states);
// A taught frame's first six angles, joint 1 first.
ArmJointValues armJointValues(const JointFrame& frame);

// The arm as loaded into the scene: the model root with its base axes, the joint nodes and
// their halos, the end link and, for a gripper asset, the jaws. It only changes what it bound.
class ArmModel {
public:
    // The asset for the configured gripper ("assets/models/arm.glb" without one).
    static QString assetPathFor(const DeviceConfig& config);
    // Loads the asset and binds its nodes; throws "模型加载失败: " + path when it cannot be
    // loaded. The jaws bind only when the configured gripper's spec is for this asset.
    static std::unique_ptr<ArmModel> load(const QString& path, const DeviceConfig& config);
    // Takes its halos and base axes off the model again.
    ~ArmModel();
    ArmModel(const ArmModel&) = delete;
    ArmModel& operator=(const ArmModel&) = delete;

    const scene3d::NodePtr& root() const { return _root; }
    // The model's box as loaded (base axes in, halos not yet): the one the camera frames.
    const scene3d::Box3& loadedBounds() const { return _loadedBounds; }
    scene3d::Node* jointNode(int joint) const;
    scene3d::Node* endLink() const { return _endLink; }
    scene3d::Node* halo(int joint) const;
    scene3d::Node* leftJaw() const { return _leftJaw; }
    scene3d::Node* rightJaw() const { return _rightJaw; }
    bool hasJaws() const { return _jawSpec.has_value(); }

    // Turns each bound joint's own Euler angle to its value (joint 3 reversed) and refreshes its
    // subtree; a joint without a node or with a non-finite value keeps its angle.
    void pose(const ArmJointValues& values);
    // Whether pose() with these values would turn a joint more than kMoveThreshold radians away
    // from what it last set.
    static constexpr double kMoveThreshold = 1e-6;
    bool wouldMove(const ArmJointValues& values) const;
    // The tool point in the scene, from the end link's current world matrix; needs an end link.
    Eigen::Vector3d toolPoint() const;

    // The joints' angles, to put back after a temporary pose.
    struct SavedPose {
        std::map<int, Eigen::Vector3d> angles;
        ArmJointValues posed;
    };
    SavedPose savePose() const;
    void restorePose(const SavedPose& saved);

    // Shows the halo of this joint only (none: no halo).
    void highlight(std::optional<int> joint);
    // Opens the jaws to the configured gripper's fraction for this motor position; true when a
    // jaw moved. Without bound jaws nothing happens.
    bool moveJaws(const DeviceConfig& config, std::optional<double> gripperPosition);

private:
    ArmModel() = default;
    void bindJaws(const GripperVisualSpec& spec);
    void addHalos();

    scene3d::NodePtr _root;
    scene3d::NodePtr _baseAxes;
    scene3d::Box3 _loadedBounds;
    std::map<int, scene3d::Node*> _joints;
    // The values the last pose put on the nodes.
    ArmJointValues _posed;
    std::map<int, scene3d::NodePtr> _halos;
    scene3d::Node* _endLink = nullptr;
    scene3d::Node* _leftJaw = nullptr;
    scene3d::Node* _rightJaw = nullptr;
    Eigen::Vector3d _leftRest = Eigen::Vector3d::Zero(), _rightRest = Eigen::Vector3d::Zero();
    // Present only when both jaws were found.
    std::optional<GripperVisualSpec> _jawSpec;
};
