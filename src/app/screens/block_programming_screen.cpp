/*
 * Runs the block programming page: it edits a program of blocks, records arm readings into them,
 * runs the program on the arm and handles files, upload and leaving. Edits go through
 * setProgram(), or updateBlock() for a single block, which store the program, bring the list model
 * into line and then emit the signals QML listens to. Public actions that have to wait start a
 * coroutine and return at once; after a suspension that coroutine checks through a guarded pointer
 * that the page still exists before it touches a member. The name, author and description fields
 * are drafts apart from the program. A run reports back through callbacks that move the selection
 * and the running flag.
 */
#include "screens/block_programming_screen.h"

#include "communication/arm_commands.h"
#include "models/program_file.h"
#include "models/trajectory_choice.h"
#include "navigation/app_navigator.h"
#include "platform/file_dialogs.h"
#include "platform/host_service_registry.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "providers/saved_trajectories_provider.h"
#include "services/app_store_service.h"
#include "services/motion_stop_registry.h"
#include "services/operation_preflight_service.h"
#include "utils/block_extensions.h"
#include "utils/clock.h"
#include "utils/guarded_zone.h"
#include "utils/number_text.h"
#include "utils/off_thread.h"
#include "widgets/operation_preflight_dialog.h"
#include "widgets/standard_dialogs.h"
#include "utils/precise_wait.h"

#include <QCoroTimer>
#include <QTimer>

#include <cmath>

namespace {

// The current time in milliseconds serves as the program id.
Program newProgramAt(qint64 nowMs)
{
    return Program(QString::number(nowMs), QStringLiteral("新程序"));
}

// A missing key or a value of another type gives the fallback, so an edited file cannot make the
// editors throw. textParam() follows the same rule.
double realParam(const Json& params, std::string_view key, double fallback)
{
    const Json* v = json_read::find(params, key);
    return v && v->is_number() ? v->get<double>() : fallback;
}

QString textParam(const Json& params, std::string_view key, const QString& fallback)
{
    const Json* v = json_read::find(params, key);
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : fallback;
}

// Whole numbers only: a real "jointId" read from an edited file shows no entry.
std::optional<qint64> integerParam(const Json& params, std::string_view key)
{
    const Json* v = json_read::find(params, key);
    if (!v || !v->is_number_integer()) {
        return std::nullopt;
    }
    // An unsigned value above INT64_MAX is cut to that limit; a plain cast would turn it negative.
    return v->is_number_unsigned() ? std::optional<qint64>(qint64(std::min<quint64>(v->get<quint64>(), INT64_MAX)))
                                   : std::optional<qint64>(v->get<qint64>());
}

// The order matters: editor() reports the position in this list as the speed choice, and
// setSpeedModeName() accepts only these names.
const QStringList& speedModeNames()
{
    static const QStringList names{QStringLiteral("safe"), QStringLiteral("normal"), QStringLiteral("sport")};
    return names;
}

// The dialogs' properties and requests, built outside the coroutines (GCC 12 keeps no braced
// temporaries across a suspension).
ConfirmRequest newProgramRequest()
{
    ConfirmRequest request;
    request.title = QStringLiteral("新建程序");
    request.message = QStringLiteral("当前程序尚未保存，确定要新建吗？");
    request.confirmText = QStringLiteral("确定");
    return request;
}

ConfirmRequest uploadRequest(const Program& copy)
{
    QStringList lines{QStringLiteral("名称: ") + copy.name(), QStringLiteral("作者: ") + copy.author(),
                      QStringLiteral("积木数量: ") + QString::number(copy.blocks().size())};
    if (copy.description()) {
        lines << QStringLiteral("描述: ") + *copy.description();
    }
    lines << QString() << QStringLiteral("确定要上传到应用商城吗？");
    ConfirmRequest request;
    request.title = QStringLiteral("上传到应用商城");
    request.message = lines.join(QLatin1Char('\n'));
    request.confirmText = QStringLiteral("上传");
    return request;
}

// Opening passes neither title nor name, saving passes both; the file types are the same either
// way.
FileDialogRequest programFileRequest(std::optional<QString> title, std::optional<QString> suggestedName)
{
    FileDialogRequest request;
    request.title = std::move(title);
    request.suggestedName = std::move(suggestedName);
    request.filters = {FileDialogFilter{QStringLiteral("积木程序"), {QStringLiteral("arm"), QStringLiteral("json")}}};
    return request;
}

// The proposed file name: no folders and no control characters can come in through the name.
QString proposedFileName(const QString& name)
{
    QString safe;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) {
            continue;
        }
        safe.append(c);
    }
    safe = safe.trimmed();
    // What is left may be empty or a directory name, and then the default name is used. "a/b"
    // becomes "ab.arm", while "/" leaves nothing and becomes "新程序.arm".
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) {
        safe = QStringLiteral("新程序");
    }
    return safe + QStringLiteral(".arm");
}

// The numbers travel through the dialog as button results, and a dialog closed without a result is
// read as exitCancel.
enum ExitChoice { exitCancel, exitKeepCurrent, exitSwitchToNormal };

QVariantMap exitDialogProperties(bool zeroGravity)
{
    const auto button = [](const char* label, int result, const char* name) {
        return QVariantMap{{QStringLiteral("label"), QString::fromUtf8(label)},
                           {QStringLiteral("result"), result},
                           {QStringLiteral("name"), QString::fromUtf8(name)}};
    };
    return {{QStringLiteral("title"), QStringLiteral("退出积木编程")},
            {QStringLiteral("message"), zeroGravity ? QStringLiteral("当前处于零重力模式，退出页面前是否切换到普通模式？")
                                                    : QStringLiteral("退出页面前是否切换到普通模式？")},
            {QStringLiteral("buttons"),
             QVariantList{button("取消", exitCancel, "exitCancel"), button("直接退出", exitKeepCurrent, "exitKeep"),
                          button("切回普通模式", exitSwitchToNormal, "exitNormal")}}};
}

}  // namespace

// Dereferences the current scope, so one must be set while QML creates the page.
BlockProgrammingScreenState::BlockProgrammingScreenState(QObject* parent)
    : BlockProgrammingScreenState(*ProviderScope::current(), parent)
{
}

BlockProgrammingScreenState::BlockProgrammingScreenState(ProviderScope& scope, QObject* parent)
    : QObject(parent), _scope(&scope), _program(newProgramAt(scope.clock().nowMs())), _blocks(this)
{
    fillFields();
    // Joint and pose readings raise only liveChanged, so a stream of updates does not make QML
    // rebuild the editor; the saved trajectories do affect the editor and raise editorChanged.
    _jointWatch = scope.listen(jointStatesProvider, this, [this] { emit liveChanged(); });
    _poseWatch = scope.listen(endEffectorPoseProvider, this, [this] { emit liveChanged(); });
    _trajectoryWatch = scope.listen(savedTrajectoriesProvider, this, [this] { emit editorChanged(); });
}

BlockProgrammingScreenState::~BlockProgrammingScreenState()
{
    close();
}

const Clock& BlockProgrammingScreenState::clock() const
{
    // A clock set on this object comes first, then the scope's, and the system clock serves when
    // the scope is gone.
    if (_clock) {
        return *_clock;
    }
    return _scope ? _scope->clock() : Clock::system();
}

void BlockProgrammingScreenState::setNavigator(AppNavigator* navigator)
{
    if (_navigator != navigator) {
        _navigator = navigator;
        emit navigatorChanged();
    }
}

void BlockProgrammingScreenState::setProgramText(const QString& text)
{
    if (text == _programText) {
        return;
    }
    // Stored before parsing, so setting the same text again does nothing, even when it failed. On
    // a failure the current program stays, because the exception leaves before setProgram() is
    // entered.
    _programText = text;
    try {
        setProgram(Program::deserialize(text.toUtf8()));
        fillFields();
        setSelection(std::nullopt);
    } catch (const std::exception& e) {
        notice(QStringLiteral("加载失败: ") + QString::fromUtf8(e.what()));
    }
}

void BlockProgrammingScreenState::setAppStoreService(std::shared_ptr<AppStoreService> service)
{
    _appStore = std::move(service);
}

void BlockProgrammingScreenState::notice(const QString& text)
{
    // The signal goes out in any case; the snack bar needs a navigator.
    emit noticeShown(text);
    if (_navigator) {
        _navigator->showSnackBar(text, noticeMs);
    }
}

RobotCommunicatorPtr BlockProgrammingScreenState::link() const
{
    return _scope ? workingLink(*_scope) : nullptr;
}

std::optional<SpeedParams> BlockProgrammingScreenState::currentLimits() const
{
    if (!_scope) {
        return std::nullopt;
    }
    const QMap<SpeedMode, SpeedParams>& table = _scope->read(speedParamsProvider);
    const auto it = table.constFind(_scope->read(speedModeProvider));
    // A speed mode without a table entry gives no limits, and setNormalMode() then sends no joint
    // targets.
    return it == table.constEnd() ? std::nullopt : std::optional<SpeedParams>(*it);
}

// ---- What the view shows ----

QVariantList BlockProgrammingScreenState::paletteEntries() const
{
    QVariantList entries;
    // Relies on the BlockType values running from 0 without gaps; the same number comes back as
    // the argument of addBlock().
    for (int i = 0; i < kBlockTypeCount; ++i) {
        const auto type = BlockType(i);
        entries.append(QVariantMap{{QStringLiteral("type"), i},
                                   {QStringLiteral("name"), blockTypeDisplayName(type)},
                                   {QStringLiteral("iconCode"), block_extensions::typeIcon(type)},
                                   {QStringLiteral("color"), block_extensions::typeColor(type)}});
    }
    return entries;
}

QString BlockProgrammingScreenState::blockCountText() const
{
    return QString::number(blockCount()) + QStringLiteral(" 个积木");
}

// Flattens the selected block into a map for QML: the type decides which keys are present, and
// type -1 means that nothing is selected. Parameters that are absent or of the wrong kind show
// their default and are not written back.
QVariantMap BlockProgrammingScreenState::editor() const
{
    if (!_selected) {
        return {{QStringLiteral("type"), -1}};
    }
    // The subscript is unchecked: it relies on setSelection() and setProgram() having cleared an
    // index past the end.
    const Block& block = _program.blocks()[size_t(*_selected)];
    const Json& p = block.params();
    QVariantMap m{{QStringLiteral("type"), int(block.type())}, {QStringLiteral("typeName"), block.displayName()}};
    switch (block.type()) {
    case BlockType::moveJoint: {
        const std::optional<qint64> joint = integerParam(p, "jointId");
        const Json* all = json_read::find(p, "allJoints");
        const double angle = realParam(p, "position", 0.0);
        // No jointId shows the first entry, 1 to 6 become 0 to 5, and anything else, such as 7 or
        // 2.5, shows no entry.
        m[QStringLiteral("jointChoice")] = json_read::find(p, "jointId") == nullptr ? 0
                                           : joint && *joint >= 1 && *joint <= 6 ? int(*joint - 1)
                                                                                  : -1;
        m[QStringLiteral("angle")] = angle;
        m[QStringLiteral("angleText")] = number_text::fixed(angle, 1) + QStringLiteral("°");
        m[QStringLiteral("linkedCount")] = all && all->is_object() ? int(all->size()) : 0;
        break;
    }
    case BlockType::moveToPose: {
        const double x = realParam(p, "x", 0.0);
        const double y = realParam(p, "y", 0.0);
        const double z = realParam(p, "z", 200.0);
        m[QStringLiteral("axes")] = QVariantList{x, y, z};
        m[QStringLiteral("axisTexts")] = QStringList{number_text::fixed(x, 0), number_text::fixed(y, 0),
                                                     number_text::fixed(z, 0)};
        const QString mode = textParam(p, "planMode", QStringLiteral("joint"));
        // A plan mode other than the two known ones shows no choice instead of passing for one of
        // them.
        m[QStringLiteral("planChoice")] = mode == QLatin1String("joint") ? 0 : mode == QLatin1String("cartesian") ? 1 : -1;
        break;
    }
    case BlockType::gripper: {
        const double opening = realParam(p, "position", 0.5);
        m[QStringLiteral("opening")] = opening;
        // Cut, not rounded: 0.5 shows 50%, and 0.999 shows 99%.
        m[QStringLiteral("openingText")] = QString::number(qint64(std::trunc(opening * 100))) + QStringLiteral("%");
        break;
    }
    case BlockType::wait: {
        const double seconds = realParam(p, "seconds", 1.0);
        m[QStringLiteral("seconds")] = seconds;
        m[QStringLiteral("secondsText")] = number_text::fixed(seconds, 1) + QStringLiteral("s");
        break;
    }
    case BlockType::setSpeed:
        m[QStringLiteral("speedChoice")] = int(speedModeNames().indexOf(textParam(p, "mode", QStringLiteral("normal"))));
        break;
    case BlockType::playTrajectory: {
        const QList<SavedTrajectory> saved = _scope ? _scope->read(savedTrajectoriesProvider) : QList<SavedTrajectory>{};
        const std::optional<qsizetype> chosen = chooseSavedTrajectory(p, saved);
        m[QStringLiteral("trajectoryCount")] = int(saved.size());
        m[QStringLiteral("trajectoryChoice")] = chosen ? int(*chosen) : -1;
        m[QStringLiteral("trajectoryNote")] = chosen ? QStringLiteral("运行时会按照示教页保存的轨迹点依次回放。")
                                                     : QStringLiteral("请选择一条示教轨迹后再运行程序。");
        break;
    }
    // These types have no parameters to edit. They are listed instead of left to a default, so the
    // compiler can warn when a new type is not handled here.
    case BlockType::zeroGravity:
    case BlockType::backToZero:
    case BlockType::backToInitial:
        break;
    }
    return m;
}

QStringList BlockProgrammingScreenState::jointReadouts() const
{
    QStringList texts;
    const JointStates states = _scope ? _scope->read(jointStatesProvider) : JointStates{};
    for (int joint = 1; joint <= 6; ++joint) {
        const auto it = states.constFind(joint);
        // A joint without a reading still gets its entry, so the list has six texts and the
        // position tells the joint.
        texts << (it == states.constEnd() ? QStringLiteral("--")
                                          : number_text::fixed(it->position * recordedDegreesPerRadian, 1)) +
                     QStringLiteral("°");
    }
    return texts;
}

QStringList BlockProgrammingScreenState::poseReadouts() const
{
    const std::optional<Pose> pose = _scope ? _scope->read(endEffectorPoseProvider) : std::nullopt;
    if (!pose) {
        return {QStringLiteral("--"), QStringLiteral("--"), QStringLiteral("--")};
    }
    // The pose is in metres and the page shows millimetres: 0.25 becomes 250.
    return {number_text::fixed(pose->x * 1000, 0), number_text::fixed(pose->y * 1000, 0),
            number_text::fixed(pose->z * 1000, 0)};
}

QStringList BlockProgrammingScreenState::trajectoryChoices() const
{
    QStringList labels;
    if (!_scope) {
        return labels;
    }
    for (const SavedTrajectory& entry : _scope->read(savedTrajectoriesProvider)) {
        labels << entry.name + QStringLiteral(" (") + QString::number(entry.points.size()) + QStringLiteral(" 点)");
    }
    return labels;
}

// ---- Editing ----

void BlockProgrammingScreenState::setProgram(Program program)
{
    _program = std::move(program);
    // The list model follows before the signals go out, so bindings that react to them find rows
    // and program in step.
    _blocks.setBlocks(_program.blocks());
    // A selection past the end would have the editors read a block that is gone.
    if (_selected && *_selected >= blockCount()) {
        setSelection(std::nullopt);
    }
    emit programChanged();
    emit editorChanged();
}

void BlockProgrammingScreenState::setBlocks(std::vector<Block> blocks)
{
    Program::Changes changes;
    changes.blocks = std::move(blocks);
    // _program is moved from while copyWith() builds the new one and is valid again once
    // setProgram() has assigned it; do not read it in between.
    setProgram(std::move(_program).copyWith(std::move(changes)));
}

void BlockProgrammingScreenState::setSelection(std::optional<int> index)
{
    if (index && (*index < 0 || *index >= blockCount())) {
        index.reset();
    }
    // Signals without comparing old and new: after a load the index can be the same while the
    // block behind it is another, and the editors must be read again.
    _selected = index;
    _blocks.setSelection(_selected, _running);
    emit selectionChanged();
    emit editorChanged();
}

void BlockProgrammingScreenState::setRunning(bool running)
{
    if (_running != running) {
        _running = running;
        // The list model derives its executing mark from selection and run flag together, so it is
        // given both again.
        _blocks.setSelection(_selected, _running);
        emit runningChanged();
    }
}

void BlockProgrammingScreenState::setZeroGravity(bool on)
{
    if (_zeroGravity != on) {
        _zeroGravity = on;
        emit zeroGravityChanged();
    }
}

QString BlockProgrammingScreenState::nextBlockId()
{
    // At least one above the last id handed out, so two blocks added in the same millisecond, at
    // 1000, get 1000 and 1001. A clock that is set back cannot repeat an id either.
    qint64 id = std::max(clock().nowMs(), _lastBlockId + 1);
    const auto taken = [this](const QString& text) {
        return std::any_of(_program.blocks().begin(), _program.blocks().end(),
                           [&](const Block& b) { return b.id() == text; });
    };
    // Blocks from a loaded file can already carry this number, and _lastBlockId knows nothing of
    // them. The list model tells rows apart by id, so ids must stay unique.
    while (taken(QString::number(id))) {
        ++id;
    }
    _lastBlockId = id;
    return QString::number(id);
}

void BlockProgrammingScreenState::addBlock(int type)
{
    if (type < 0 || type >= kBlockTypeCount) {
        return;
    }
    std::vector<Block> blocks = _program.blocks();
    blocks.emplace_back(nextBlockId(), BlockType(type), Block::getDefaultParams(BlockType(type)));
    setBlocks(std::move(blocks));
    // Comes after setBlocks(), because setSelection() checks the index against the new count.
    setSelection(blockCount() - 1);
}

void BlockProgrammingScreenState::deleteBlock(int index)
{
    if (index < 0 || index >= blockCount()) {
        return;
    }
    std::vector<Block> blocks = _program.blocks();
    blocks.erase(blocks.begin() + index);
    setBlocks(std::move(blocks));
    // The selection is cleared even if another block was selected, so no index is left pointing at
    // a neighbour that moved up.
    setSelection(std::nullopt);
}

void BlockProgrammingScreenState::deleteSelectedBlock()
{
    if (_selected) {
        deleteBlock(*_selected);
    }
}

void BlockProgrammingScreenState::selectBlock(int index)
{
    // An index out of range leaves the selection as it is, whereas setSelection() would clear it.
    if (index >= 0 && index < blockCount()) {
        setSelection(index);
    }
}

void BlockProgrammingScreenState::reorderBlocks(int oldIndex, int newIndex)
{
    const int count = blockCount();
    if (oldIndex < 0 || oldIndex >= count || newIndex < 0 || newIndex > count) {
        return;
    }
    // newIndex counts places while the block is still in the list, so a move down ends one place
    // earlier. In A B C, moving 0 to 3 becomes 2 and gives B C A; that is also why newIndex may
    // equal the count.
    if (oldIndex < newIndex) {
        --newIndex;
    }
    std::vector<Block> blocks = _program.blocks();
    Block moved = blocks[size_t(oldIndex)];
    blocks.erase(blocks.begin() + oldIndex);
    blocks.insert(blocks.begin() + newIndex, std::move(moved));
    setBlocks(std::move(blocks));
    setSelection(newIndex);
}

void BlockProgrammingScreenState::updateBlock(int index, const Block& block)
{
    if (index < 0 || index >= blockCount()) {
        return;
    }
    // An editor change: the one block is replaced in place, the list model told of its row only.
    _program = std::move(_program).withBlock(size_t(index), block);
    // Must follow the replacement of the program, since the row is read from it. Selection and
    // order stay, so setSelection() is not needed.
    _blocks.setBlock(index, _program.blocks()[size_t(index)]);
    emit programChanged();
    emit editorChanged();
}

// The pointer leads into _program and is void once the program changes. Null means that nothing is
// selected or that the selected block has another type.
const Block* BlockProgrammingScreenState::selectedOf(BlockType type) const
{
    if (!_selected) {
        return nullptr;
    }
    const Block& block = _program.blocks()[size_t(*_selected)];
    return block.type() == type ? &block : nullptr;
}

// Common path of the editor controls: copy the parameters, let the caller change them, then store
// a new block. A control that fires while a block of another type is selected changes nothing.
void BlockProgrammingScreenState::editSelected(BlockType type, const std::function<void(Json&)>& edit)
{
    const Block* block = selectedOf(type);
    if (!block) {
        return;
    }
    // A copy, because updateBlock() replaces the block that the pointer leads to. Parameters that
    // are not an object start over as an empty one.
    Json params = block->params().is_object() ? block->params() : Json::object();
    edit(params);
    updateBlock(*_selected, block->copyWith(std::move(params)));
}

void BlockProgrammingScreenState::setJointId(int jointId)
{
    editSelected(BlockType::moveJoint, [&](Json& p) {
        // Choosing one joint by hand drops the set stored by recordAllJoints(); otherwise the
        // block would still carry targets for the other joints.
        p.erase("allJoints");
        p["jointId"] = jointId;
    });
}

void BlockProgrammingScreenState::setJointAngle(double degrees)
{
    editSelected(BlockType::moveJoint, [&](Json& p) {
        p.erase("allJoints");
        p["position"] = degrees;
    });
}

void BlockProgrammingScreenState::setPoseAxis(int axis, double millimetres)
{
    // The axis number picks the key, so the range check below also guards the subscript.
    static const char* const keys[] = {"x", "y", "z"};
    if (axis < 0 || axis > 2) {
        return;
    }
    editSelected(BlockType::moveToPose, [&](Json& p) { p[keys[axis]] = millimetres; });
}

void BlockProgrammingScreenState::setPlanMode(const QString& mode)
{
    if (mode != QLatin1String("joint") && mode != QLatin1String("cartesian")) {
        return;
    }
    editSelected(BlockType::moveToPose, [&](Json& p) { p["planMode"] = mode.toStdString(); });
}

void BlockProgrammingScreenState::setGripperOpening(double opening)
{
    editSelected(BlockType::gripper, [&](Json& p) { p["position"] = opening; });
}

void BlockProgrammingScreenState::setWaitSeconds(double seconds)
{
    editSelected(BlockType::wait, [&](Json& p) { p["seconds"] = seconds; });
}

void BlockProgrammingScreenState::setSpeedModeName(const QString& mode)
{
    if (!speedModeNames().contains(mode)) {
        return;
    }
    editSelected(BlockType::setSpeed, [&](Json& p) { p["mode"] = mode.toStdString(); });
}

void BlockProgrammingScreenState::chooseTrajectory(int index)
{
    if (!_scope) {
        return;
    }
    const QList<SavedTrajectory>& saved = _scope->read(savedTrajectoriesProvider);
    if (index < 0 || index >= saved.size()) {
        return;
    }
    const std::string name = saved[index].name.toStdString();
    editSelected(BlockType::playTrajectory, [&](Json& p) {
        // Index and name are stored together: the saved list can change later, and the index alone
        // could then stand for another entry.
        p["trajectoryIndex"] = index;
        p["trajectoryName"] = name;
    });
}

// ---- Recorders ----

void BlockProgrammingScreenState::recordJointAngle(int joint)
{
    const JointStates states = _scope ? _scope->read(jointStatesProvider) : JointStates{};
    const auto it = states.constFind(joint);
    // A missing reading is reported before a missing block, and neither case changes the program.
    if (states.isEmpty() || it == states.constEnd()) {
        notice(QStringLiteral("无法获取关节") + QString::number(joint) + QStringLiteral(" 当前角度"));
        return;
    }
    if (!selectedOf(BlockType::moveJoint)) {
        notice(QStringLiteral("请先选择一个关节移动积木"));
        return;
    }
    const double degrees = it->position * recordedDegreesPerRadian;
    editSelected(BlockType::moveJoint, [&](Json& p) {
        p.erase("allJoints");
        p["jointId"] = joint;
        p["position"] = degrees;
    });
    notice(QStringLiteral("已记录J") + QString::number(joint) + QStringLiteral(" 当前角度"));
}

void BlockProgrammingScreenState::recordAllJoints()
{
    const JointStates states = _scope ? _scope->read(jointStatesProvider) : JointStates{};
    if (states.isEmpty()) {
        notice(QStringLiteral("无法获取当前关节角度"));
        return;
    }
    if (!selectedOf(BlockType::moveJoint)) {
        notice(QStringLiteral("请先选择一个关节移动积木"));
        return;
    }
    Json all = Json::object();
    double first = 0.0;
    for (int joint = 1; joint <= 6; ++joint) {
        const auto it = states.constFind(joint);
        // A joint without a reading is left out of the set; storing 0 for it would record an angle
        // that was never measured.
        if (it == states.constEnd()) {
            continue;
        }
        const double degrees = it->position * recordedDegreesPerRadian;
        all[std::to_string(joint)] = degrees;
        if (joint == 1) {
            first = degrees;
        }
    }
    editSelected(BlockType::moveJoint, [&](Json& p) {
        // jointId and position describe joint 1, which gives the editor a joint and an angle to
        // show beside the number of linked joints.
        p["jointId"] = 1;
        p["position"] = first;
        p["allJoints"] = all;
    });
    notice(QStringLiteral("已记录所有关节当前角度"));
}

void BlockProgrammingScreenState::recordCurrentPose()
{
    const std::optional<Pose> pose = _scope ? _scope->read(endEffectorPoseProvider) : std::nullopt;
    if (!pose) {
        notice(QStringLiteral("无法获取当前位姿"));
        return;
    }
    if (!selectedOf(BlockType::moveToPose)) {
        notice(QStringLiteral("请先选择一个位姿移动积木"));
        return;
    }
    editSelected(BlockType::moveToPose, [&](Json& p) {
        // From metres to the millimetres the block holds. The other parameters, such as planMode,
        // stay as they are.
        p["x"] = pose->x * 1000;
        p["y"] = pose->y * 1000;
        p["z"] = pose->z * 1000;
    });
    notice(QStringLiteral("已记录当前位姿"));
}

// ---- Teaching ----

void BlockProgrammingScreenState::openTrajectoryTeaching()
{
    guarded_zone::spawn(openTrajectoryTeachingFlow());
}

QCoro::Task<void> BlockProgrammingScreenState::openTrajectoryTeachingFlow()
{
    if (!_scope || !_navigator) {
        co_return;
    }
    QPointer<BlockProgrammingScreenState> self(this);
    // A guarded pointer of its own, because the navigator is used across the suspension while the
    // member can be set to another.
    QPointer<AppNavigator> navigator = _navigator;
    // The count before the visit is how a new recording is noticed afterwards; nothing is handed
    // back by the teaching page itself.
    const qsizetype before = _scope->read(savedTrajectoriesProvider).size();
    const QUrl page(QStringLiteral("qrc:/Quillmoor/screens/TrajectoryTeachingScreen.qml"));
    const QVariantMap properties{{QStringLiteral("navigator"), QVariant::fromValue(navigator.data())}};
    const int route = navigator->push(page, properties);
    co_await navigator->waitForRouteRemoved(route);
    // The page may have been destroyed or closed meanwhile. self has to be tested first, since
    // _closed and _scope are members.
    if (!self || _closed || !_scope) {
        co_return;
    }
    const QList<SavedTrajectory>& saved = _scope->read(savedTrajectoriesProvider);
    // Acts only if a trajectory block is selected now and the list has grown. The last entry is
    // taken as the new one, which relies on recordings being added at the end.
    if (!selectedOf(BlockType::playTrajectory) || saved.size() <= before) {
        co_return;
    }
    const int last = int(saved.size() - 1);
    const QString name = saved[last].name;
    chooseTrajectory(last);
    notice(QStringLiteral("已选中新录制的轨迹：") + name);
}

// ---- Run ----

void BlockProgrammingScreenState::runProgram()
{
    guarded_zone::spawn(runProgramFlow());
}

// Checks first, then stops an earlier run, builds a new executor from the current program and
// starts it. Everything the run reports comes back through the four callbacks.
QCoro::Task<void> BlockProgrammingScreenState::runProgramFlow()
{
    if (!_scope) {
        co_return;
    }
    const RobotCommunicatorPtr communicator = link();
    const OperationPreflightService& preflight = _scope->read(operationPreflightServiceProvider);
    // A refused start returns before the old executor is stopped, so a run in progress goes on.
    if (const PreflightResult blocker = preflight.checkProgramRun(blockCount() > 0, communicator != nullptr)) {
        if (_navigator) {
            co_await showOperationPreflightDialog(*_navigator, *_scope, *blocker);
        }
        co_return;
    }
    if (_executor) {
        _executor->stop();
    }
    QPointer<BlockProgrammingScreenState> self(this);
    ProgramExecutor::Callbacks callbacks;
    // The callbacks hold a guarded pointer instead of this, so a late report finds null once the
    // page is gone.
    callbacks.onStart = [self] {
        if (self) {
            self->setRunning(true);
        }
    };
    callbacks.onBlockStart = [self](int index) {
        if (self) {
            // The selection follows the run, which is how the list marks the block being executed
            // and the editor shows its values.
            self->setSelection(index);
        }
    };
    callbacks.onComplete = [self] {
        if (self) {
            self->setRunning(false);
            self->notice(QStringLiteral("程序执行完成"));
        }
    };
    // Shared with the callback and not captured by reference: onError can still fire long after
    // this coroutine has ended and its locals are gone.
    const auto failedAtOnce = std::make_shared<bool>(false);
    callbacks.onError = [self, failedAtOnce](const QString& text) {
        *failedAtOnce = true;
        if (self) {
            self->setRunning(false);
            self->notice(QStringLiteral("执行错误: ") + text);
        }
    };
    // The old executor goes once this one is in place: its own callbacks may still be on the stack.
    std::unique_ptr<ProgramExecutor> previous = std::move(_executor);
    _executor = std::make_unique<ProgramExecutor>(
        _program.blocks(), communicator, _scope->read(speedModeProvider), _scope->read(speedParamsProvider),
        _scope->read(deviceConfigProvider), _scope->read(savedTrajectoriesProvider), std::move(callbacks),
        _executorTimings);
    if (_executorSleep) {
        // The sleep and the stop registry are set before run(), because the first block may
        // already execute inside that call.
        _executor->setSleep(_executorSleep);
    }
    _executor->setMotionStopRegistry(_scope->read(motionStopRegistryProvider));
    if (previous) {
        // Gives up ownership to the event loop, which deletes the old executor once the calls now
        // on the stack have returned.
        previous.release()->deleteLater();
    }
    _executor->run();
    // A refused program, or one whose first block failed before its first wait, has ended inside
    // run() and shown its error: announcing a start would cover it.
    if (self && !*failedAtOnce) {
        notice(QStringLiteral("开始执行程序"));
    }
}

void BlockProgrammingScreenState::stopProgram()
{
    if (_executor) {
        _executor->stop();
    }
    // The page state is reset here directly and does not wait for a report from the executor, so
    // it also holds when there is none.
    setZeroGravity(false);
    setRunning(false);
    setSelection(std::nullopt);
    notice(QStringLiteral("程序已停止"));
}

// Works once: the page can call it when it goes away, and the destructor calls it again without
// effect. Suspended flows read _closed to learn that they should no longer change the page.
void BlockProgrammingScreenState::close()
{
    if (_closed) {
        return;
    }
    _closed = true;
    if (_executor) {
        _executor->stop();
    }
}

// ---- Program files and information ----

void BlockProgrammingScreenState::fillFields()
{
    // Copies the program into the text fields. The way back is programFromFields(), so typing
    // alone does not alter the program.
    _nameText = _program.name();
    _authorText = _program.author();
    _descriptionText = _program.description().value_or(QString());
    emit fieldsChanged();
}

void BlockProgrammingScreenState::setNameText(const QString& text)
{
    // Setting an equal text emits nothing, which keeps a two-way binding from answering itself.
    if (_nameText != text) {
        _nameText = text;
        emit fieldsChanged();
    }
}

void BlockProgrammingScreenState::setAuthorText(const QString& text)
{
    if (_authorText != text) {
        _authorText = text;
        emit fieldsChanged();
    }
}

void BlockProgrammingScreenState::setDescriptionText(const QString& text)
{
    if (_descriptionText != text) {
        _descriptionText = text;
        emit fieldsChanged();
    }
}

Program BlockProgrammingScreenState::programFromFields() const
{
    Program::Changes changes;
    changes.name = _nameText.trimmed();
    changes.author = _authorText.trimmed();
    const QString description = _descriptionText.trimmed();
    // Blank input is passed as no description at all, not as an empty text.
    changes.description = description.isEmpty() ? std::optional<QString>() : std::optional<QString>(description);
    return _program.copyWith(changes);
}

void BlockProgrammingScreenState::resetProgram()
{
    ++_lastLoad;  // a program made new after an open was asked for is not replaced by it
    // The program has to be set before fillFields(), which reads it.
    setProgram(newProgramAt(clock().nowMs()));
    fillFields();
    setSelection(std::nullopt);
}

void BlockProgrammingScreenState::newProgram()
{
    guarded_zone::spawn(newProgramFlow());
}

QCoro::Task<void> BlockProgrammingScreenState::newProgramFlow()
{
    // An empty program has no blocks to lose, so it is replaced without asking, and without
    // needing a navigator.
    if (blockCount() == 0) {
        resetProgram();
        co_return;
    }
    if (!_navigator) {
        co_return;
    }
    QPointer<BlockProgrammingScreenState> self(this);
    const ConfirmRequest request = newProgramRequest();
    const bool reset = co_await _navigator->confirm(request);
    if (self && reset && !_closed) {
        resetProgram();
    }
}

void BlockProgrammingScreenState::loadProgram()
{
    guarded_zone::spawn(loadProgramFlow());
}

QCoro::Task<void> BlockProgrammingScreenState::loadProgramFlow()
{
    // Scope, platform or dialogs can each be absent, and opening then does nothing.
    FileDialogs* dialogs = _scope && _scope->platform() ? _scope->platform()->fileDialogs : nullptr;
    if (!dialogs) {
        co_return;
    }
    QPointer<BlockProgrammingScreenState> self(this);
    const FileDialogRequest request = programFileRequest(std::nullopt, std::nullopt);
    const std::optional<QString> path = co_await dialogs->openFile(request);
    if (!self || _closed || !path || path->isEmpty()) {
        co_return;
    }
    // Read and parsed off the UI thread; the later of two opens (or a new program made
    // meanwhile) wins, as if each had finished at once.
    const quint64 load = ++_lastLoad;
    // Empty until the read has succeeded. The exception becomes a text, and both outcomes are
    // handled after the check that this load still counts.
    std::optional<Program> loaded;
    QString failure;
    // Named, not a temporary of the awaited expression: GCC 12 destroys such temporaries twice.
    std::function<Program()> read = [file = *path]() { return program_file::read(file); };
    QCoro::Task<Program> reading = off_thread::run<Program>(std::move(read));
    try {
        loaded = co_await std::move(reading);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Two opens in a row may take numbers 5 and 6; when the first one finishes, it finds _lastLoad
    // at 6 and drops its result. Its failure is dropped as well, so no message appears for a file
    // that is no longer wanted.
    if (!self || _closed || load != _lastLoad) {
        co_return;
    }
    if (!loaded) {
        notice(QStringLiteral("加载失败: ") + failure);
        co_return;
    }
    setProgram(std::move(*loaded));
    fillFields();
    setSelection(std::nullopt);
    notice(QStringLiteral("程序已加载: ") + _program.name());
}

void BlockProgrammingScreenState::saveProgram()
{
    guarded_zone::spawn(saveProgramFlow());
}

QCoro::Task<void> BlockProgrammingScreenState::saveProgramFlow()
{
    // The name is checked before the dialog opens, since the proposed file name is made from it.
    const QString name = _nameText.trimmed();
    if (name.isEmpty()) {
        notice(QStringLiteral("请输入程序名称"));
        co_return;
    }
    FileDialogs* dialogs = _scope && _scope->platform() ? _scope->platform()->fileDialogs : nullptr;
    if (!dialogs) {
        co_return;
    }
    QPointer<BlockProgrammingScreenState> self(this);
    Program::Changes changes;
    changes.name = name;
    // Taken before the dialog opens, so the file holds the program as it was when saving was asked
    // for. Only the name comes from the field; author and description are those of the program,
    // and _program itself is not renamed.
    const Program copy = _program.copyWith(changes);
    const FileDialogRequest request = programFileRequest(QStringLiteral("保存程序"), proposedFileName(name));
    const std::optional<QString> path = co_await dialogs->saveFile(request);
    // Closing the page does not cancel the save, as it would a load: the user has chosen a path,
    // and only the copy is written.
    if (!self || !path || path->isEmpty()) {
        co_return;
    }
    try {
        program_file::write(*path, copy);
        notice(QStringLiteral("程序已保存: ") + name);
    } catch (const std::exception& e) {
        notice(QStringLiteral("保存失败: ") + QString::fromUtf8(e.what()));
    }
}

void BlockProgrammingScreenState::editProgramInfo()
{
    guarded_zone::spawn(editProgramInfoFlow());
}

QCoro::Task<void> BlockProgrammingScreenState::editProgramInfoFlow()
{
    if (!_navigator) {
        co_return;
    }
    // Unconfirmed edits from an earlier visit to the dialog are discarded by reading author and
    // description from the program again. The name keeps what was typed on the page.
    _authorText = _program.author();
    _descriptionText = _program.description().value_or(QString());
    emit fieldsChanged();
    QPointer<BlockProgrammingScreenState> self(this);
    const QUrl source = dialogUrl(u"ProgramInfoDialog");
    // The cast makes the variant hold a plain QObject pointer, a type QML can read without knowing
    // this class.
    const QVariantMap properties{{QStringLiteral("pageState"), QVariant::fromValue(static_cast<QObject*>(this))}};
    const QVariant result = co_await _navigator->showDialog(source, properties);
    // A dialog dismissed without an answer gives an invalid variant, which converts to false and
    // so counts as cancel.
    if (!self || _closed || !result.toBool()) {
        co_return;
    }
    // The fields are read after the dialog has closed, so what was typed there is what gets
    // stored.
    setProgram(programFromFields());
    notice(QStringLiteral("程序信息已更新"));
}

void BlockProgrammingScreenState::uploadApp()
{
    guarded_zone::spawn(uploadAppFlow());
}

QCoro::Task<void> BlockProgrammingScreenState::uploadAppFlow()
{
    if (blockCount() == 0) {
        notice(QStringLiteral("请先添加积木块"));
        co_return;
    }
    if (!_navigator) {
        co_return;
    }
    QPointer<BlockProgrammingScreenState> self(this);
    // The same copy is shown in the question and uploaded later, so edits made in between cannot
    // slip into what the user agreed to.
    const Program copy = programFromFields();
    const ConfirmRequest request = uploadRequest(copy);
    const bool upload = co_await _navigator->confirm(request);
    if (!self || !upload) {
        co_return;
    }
    notice(QStringLiteral("正在上传..."));
    // The local shared pointer keeps the service alive through the upload, even if
    // setAppStoreService() swaps it meanwhile. Without one set, a default service is made for this
    // upload.
    const std::shared_ptr<AppStoreService> service = _appStore ? _appStore : std::make_shared<AppStoreService>();
    QString failure;
    try {
        co_await service->uploadApp(copy);
    } catch (const UserFacingError& e) {
        // This type carries a text meant for the user, which is shown as it stands; other
        // exceptions have to be converted from UTF-8.
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Needed after a failure too: the page can go away while the upload is pending, whichever way
    // it ends.
    if (!self) {
        co_return;
    }
    if (failure.isEmpty()) {
        notice(QStringLiteral("上传成功！其他用户可以下载你的程序了"));
    } else {
        notice(QStringLiteral("上传出错: ") + failure);
    }
}

// ---- Arm modes and leaving ----

void BlockProgrammingScreenState::setZeroGravityMode()
{
    const RobotCommunicatorPtr communicator = link();
    if (!communicator) {
        return;
    }
    // The flag follows the sending of the command, not an answer from the arm. Without a link
    // neither happens.
    communicator->sendCommand(arm_commands::zeroGravityMode());
    setZeroGravity(true);
}

// Sends the normal mode command and then gives each joint with a usable reading its present
// position as target, so the arm is told to stay where it is. Without a link nothing is sent and
// the zero-gravity flag stays.
void BlockProgrammingScreenState::setNormalMode()
{
    const RobotCommunicatorPtr communicator = link();
    if (!communicator) {
        return;
    }
    communicator->sendCommand(arm_commands::normalMode());
    const std::optional<SpeedParams> limits = currentLimits();
    const JointStates states = _scope->read(jointStatesProvider);
    // The limits are part of the loop condition: when the current speed mode has none, no target
    // goes out, but the mode command has been sent and the flag is still cleared.
    for (int joint = 1; joint <= 6 && limits; ++joint) {
        const auto it = states.constFind(joint);
        // A reading that is missing, NaN or infinite is skipped, so that joint gets no target.
        if (it == states.constEnd() || !std::isfinite(it->position)) {
            continue;
        }
        const Json command = arm_commands::jointTarget(joint, it->position, limits->motionLimits());
        // Checks the whole command, because the limits in it can be non-finite even when the
        // position is not.
        if (json_read::allFinite(command)) {
            communicator->sendCommand(command);
        }
    }
    setZeroGravity(false);
}

void BlockProgrammingScreenState::toggleZeroGravityMode()
{
    if (_zeroGravity) {
        setNormalMode();
        notice(QStringLiteral("已切换到普通模式"));
    } else {
        setZeroGravityMode();
        notice(QStringLiteral("已进入零重力模式"));
    }
}

void BlockProgrammingScreenState::exitScreen()
{
    guarded_zone::spawn(exitFlow());
}

QCoro::Task<void> BlockProgrammingScreenState::exitFlow()
{
    // _exiting keeps a second request from opening another dialog while the first is pending.
    if (_exiting || !_navigator) {
        co_return;
    }
    _exiting = true;
    QPointer<BlockProgrammingScreenState> self(this);
    const QUrl source = _navigator->dialogSource(DialogPurpose::confirm);
    const QVariantMap properties = exitDialogProperties(_zeroGravity);
    const QVariant result = co_await _navigator->showDialog(source, properties);
    if (!self || _closed) {
        co_return;
    }
    // Closing the dialog without a button counts as cancel.
    const int choice = result.isValid() ? result.toInt() : exitCancel;
    if (choice == exitKeepCurrent) {
        emit leaveRequested();
    } else if (choice == exitSwitchToNormal) {
        setNormalMode();
        // Leaves 120 ms between the commands sent by setNormalMode() and the request to leave. The
        // page can go away in that time, hence the second check.
        co_await precise_wait::sleepFor(std::chrono::milliseconds(120));
        if (self && !_closed) {
            emit leaveRequested();
        }
    } else {
        // Only cancelling makes leaving possible again; after the other choices the flag stays
        // set, since the page has asked to be left.
        _exiting = false;
    }
}
