/*
 * Binds the nodes of a loaded arm model by name and turns them to joint angles. load() does the
 * binding once; afterwards pose(), moveJaws() and highlight() work on raw pointers into the tree
 * under _root. pose() records the values it applies in _posed and wouldMove() compares new values
 * with that record, so a caller that poses the model temporarily brackets it with savePose() and
 * restorePose().
 */
#include "screens/arm_view/arm_model.h"

#include "screens/arm_view/display_frame.h"
#include "utils/arm_model_pose.h"

#include "scene3d/gltf_loader.h"
#include "scene3d/objects.h"

#include <QRegularExpression>

#include <cmath>
#include <functional>
#include <stdexcept>

using namespace scene3d;

std::optional<int> armJointNumberFromNodeName(const QString& name)
{
    // The anchors leave room for one digit and nothing else: "Joint3" gives 3, while "joint12" and
    // "joint3_mesh" do not match. "joint7" matches and is turned away by the range test.
    static const QRegularExpression pattern(QStringLiteral("^joint(\\d)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = pattern.match(name);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const int n = m.captured(1).toInt();
    return n >= 1 && n <= 6 ? std::optional<int>(n) : std::nullopt;
}

ArmJointValues armJointValues(const JointStates& states)
{
    ArmJointValues values;
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        values[it.key()] = it.value().position;
    }
    return values;
}

ArmJointValues armJointValues(const JointFrame& frame)
{
    ArmJointValues values;
    // Frame index 0 is joint 1. A frame of seven values fills keys 1 to 6 and drops the last; a
    // shorter frame leaves the higher joints out of the map, and pose() then does not touch them.
    for (qsizetype j = 0; j < std::min<qsizetype>(frame.size(), 6); ++j) {
        values[int(j + 1)] = frame[j];
    }
    return values;
}

QString ArmModel::assetPathFor(const DeviceConfig& config)
{
    return resolveArmModelAssetPath(config);
}

std::unique_ptr<ArmModel> ArmModel::load(const QString& path, const DeviceConfig& config)
{
    const std::optional<GripperVisualSpec> spec = gripperVisualSpecForDeviceConfig(config);
    const GlbLoadResult loaded = GltfLoader::load(path);
    if (!loaded.root) {
        throw std::runtime_error((QStringLiteral("模型加载失败: ") + path).toStdString());
    }
    std::unique_ptr<ArmModel> arm(new ArmModel);
    arm->_root = loaded.root;
    // Scale and position stored on the asset's root are overwritten, its rotation is kept.
    // toolPoint() adds an offset in metres, which fits only an unscaled model.
    arm->_root->scale = Eigen::Vector3d::Ones();
    arm->_root->position = Eigen::Vector3d::Zero();
    arm->_baseAxes = makeGroup(QStringLiteral("base_axes"));
    addThickAxes(*arm->_baseAxes, 0.1, 0.004);  // moves with the model
    arm->_root->add(arm->_baseAxes);
    arm->_loadedBounds = arm->_root->worldBoundingBox();

    arm->_root->traverse([&arm](Node& n) {
        if (auto joint = armJointNumberFromNodeName(n.name)) {
            arm->_joints[*joint] = &n;
        }
    });

    // The last match in pre-order outside already matched subtrees wins.
    std::function<void(Node&)> searchEnd = [&](Node& n) {
        // Looser than the joint names: "arm_link6_v2" counts too. With link6 below joint6 the
        // outer joint6 becomes the end link. Without a match _endLink stays null, and toolPoint()
        // must not be called.
        const QString lower = n.name.toLower();
        if (lower.contains(QLatin1String("joint6")) || lower.contains(QLatin1String("link6")) ||
            lower.contains(QLatin1String("j6"))) {
            arm->_endLink = &n;
            return;
        }
        for (const auto& child : n.children()) {
            searchEnd(*child);
        }
    };
    searchEnd(*arm->_root);

    if (spec && spec->assetPath == path) {
        arm->bindJaws(*spec);
    }
    arm->addHalos();
    return arm;
}

ArmModel::~ArmModel()
{
    // root() hands out the shared pointer, so the tree can outlive this object; what was added to
    // it goes with its owner.
    for (auto& [joint, halo] : _halos) {
        halo->removeFromParent();
    }
    if (_baseAxes) {
        _baseAxes->removeFromParent();
    }
}

void ArmModel::bindJaws(const GripperVisualSpec& spec)
{
    _root->traverse([&](Node& n) {
        if (n.name == spec.leftJawNodeName) {
            _leftJaw = &n;
        } else if (n.name == spec.rightJawNodeName) {
            _rightJaw = &n;
        }
    });
    // Read before any travel. moveJaws() starts from these rest positions at each call, so
    // openings do not add up.
    if (_leftJaw) {
        _leftRest = _leftJaw->position;
    }
    if (_rightJaw) {
        _rightRest = _rightJaw->position;
    }
    // moveJaws() tests only _jawSpec and then uses both jaw pointers, so one jaw alone must not
    // set it.
    if (_leftJaw && _rightJaw) {
        _jawSpec = spec;
    }
}

void ArmModel::addHalos()
{
    for (const auto& [joint, node] : _joints) {
        if (node->kind() != Node::Kind::mesh) {
            continue;  // only a mesh joint can be highlighted
        }
        // The kind test above is what makes this cast valid.
        auto* drawable = static_cast<Drawable*>(node);
        if (!drawable->geometry) {
            continue;
        }
        // A copy 5% larger with only its back faces drawn: the joint covers the middle and a
        // yellow rim remains. It shares the joint's geometry.
        auto material = std::make_shared<BasicMaterial>(0xFFFF00);
        material->side = Side::back;
        material->transparent = true;
        material->opacity = 0.5f;
        material->depthWrite = false;
        auto halo = makeMesh(drawable->geometry, material);
        halo->name = QStringLiteral("halo");
        halo->scale = Eigen::Vector3d::Constant(1.05);
        halo->visible = false;
        node->add(halo);
        _halos[joint] = halo;
    }
}

Node* ArmModel::jointNode(int joint) const
{
    auto it = _joints.find(joint);
    return it == _joints.end() ? nullptr : it->second;
}

Node* ArmModel::halo(int joint) const
{
    auto it = _halos.find(joint);
    return it == _halos.end() ? nullptr : it->second.get();
}

void ArmModel::pose(const ArmJointValues& values)
{
    for (const auto& [joint, value] : values) {
        const auto node = _joints.find(joint);
        const std::optional<ArmJointAxis> turn = armJointAxis(joint);
        if (node == _joints.end() || !turn || !std::isfinite(value)) {
            continue;
        }
        const auto [axis, sign] = *turn;
        node->second->setRotationAxis(axis, sign * value);
        node->second->updateMatrixWorld(true);
        // Recorded without the sign, as wouldMove() compares with what callers pass: joint 3 at
        // 0.5 turns by -0.5 and records 0.5.
        _posed[joint] = value;
    }
}

bool ArmModel::wouldMove(const ArmJointValues& values) const
{
    for (const auto& [joint, value] : values) {
        if (!_joints.contains(joint) || !std::isfinite(value)) {
            continue;  // pose() would not move it either
        }
        const auto posed = _posed.find(joint);
        // Sensor noise below a micro-radian draws nothing new: an arm standing still costs no frames.
        if (posed == _posed.end() || std::abs(posed->second - value) > kMoveThreshold) {
            return true;
        }
    }
    return false;
}

Eigen::Vector3d ArmModel::toolPoint() const
{
    _endLink->updateWorldMatrixFromRoot();
    // The offset lies in the link's own frame, so the link's world rotation turns it before it is
    // added.
    return _endLink->worldPosition() + _endLink->worldQuaternion() * kArmToolPointOffset;
}

ArmModel::SavedPose ArmModel::savePose() const
{
    SavedPose saved{{}, _posed};
    for (const auto& [joint, node] : _joints) {
        // Read from the nodes and not from _posed: a joint that was never posed has an angle from
        // the asset but no entry there.
        saved.angles[joint] = node->rotation();
    }
    return saved;
}

void ArmModel::restorePose(const SavedPose& saved)
{
    for (const auto& [joint, angles] : saved.angles) {
        // at() throws for a joint this model has not bound, so a saved pose belongs to the model
        // it came from.
        Node* node = _joints.at(joint);
        node->setRotation(angles);
        node->updateMatrixWorld(true);
    }
    // Without this, wouldMove() would measure the next live values against the temporary pose.
    _posed = saved.posed;
}

void ArmModel::highlight(std::optional<int> joint)
{
    for (auto& [n, halo] : _halos) {
        // An empty optional equals no number, so passing none hides every halo.
        halo->visible = n == joint;
    }
}

bool ArmModel::moveJaws(const DeviceConfig& config, std::optional<double> gripperPosition)
{
    if (!_jawSpec) {
        return false;
    }
    const double t = gripperOpenFractionFromPosition(config, gripperPosition) * _jawSpec->maxJawTravel;
    const auto [left, right] = armJawPositions(*_jawSpec, _leftRest, _rightRest, t);
    // An exact comparison: the same inputs give the same positions, and the unchanged jaws skip
    // the matrix updates.
    if (left == _leftJaw->position && right == _rightJaw->position) {
        return false;
    }
    _leftJaw->position = left;
    _rightJaw->position = right;
    _leftJaw->updateMatrixWorld(true);
    _rightJaw->updateMatrixWorld(true);
    return true;
}
