/*
 * Keeps the state of the assembly page and runs its chain: service check, catalogs, scan,
 * reconstruction, segmentation, pose estimate, plan. A public starter spawns a task, the task runs
 * a step through _actions under a busy label, and the step calls the service and stores the reply.
 * From the scan on, a new result clears the ones derived from its predecessor. The one-click run
 * awaits the same steps inside a single action. Steps end in refresh(), which rebuilds the overlay
 * frames before it signals.
 */
#include "assembly_task_screen.h"

#include "providers/camera_runtime_provider.h"
#include "providers/workstation_service_providers.h"
#include "screens/pick_page_support.h"
#include "utils/guarded_zone.h"
#include "utils/json_read.h"
#include "utils/number_text.h"
#include "utils/user_facing_error.h"

#include <cmath>

namespace {

using pick_page::trimmedOrNone;

// Material Design Icons 7 code points.
namespace icon {
constexpr int stethoscope = 0xF04D9;
constexpr int camera = 0xF0100;
constexpr int cubeScan = 0xF0B84;
constexpr int selectGroup = 0xF0F82;
constexpr int crosshairs = 0xF01A3;
constexpr int robotIndustrial = 0xF0B46;
constexpr int packageClosed = 0xF03D7;
constexpr int progressClock = 0xF0996;
constexpr int checkDecagram = 0xF0791;
}  // namespace icon

QString orText(const std::optional<QString>& value, const QString& fallback)
{
    return value ? *value : fallback;
}

}  // namespace

// Takes the current scope, which may be missing; start() then sets up neither listeners nor
// executor.
AssemblyTaskScreenState::AssemblyTaskScreenState(QObject* parent)
    : QObject(parent), _scope(ProviderScope::current())
{
    start();
}

AssemblyTaskScreenState::AssemblyTaskScreenState(ProviderScope& scope, QObject* parent, AssemblyTaskOptions options)
    : QObject(parent), _scope(&scope), _options(std::move(options))
{
    start();
}

// Closing the page drops what is still under way; the capture runtime stays up on the arm.
AssemblyTaskScreenState::~AssemblyTaskScreenState() = default;

void AssemblyTaskScreenState::start()
{
    // Set before the early return, so the service address is there even without a scope.
    _serviceUrl = _options.serviceUrl;
    if (_started || !_scope) {
        return;
    }
    _started = true;
    _executor = std::make_unique<PlanSequenceExecutor>(*_scope, *this, PlanPage::assembly, _options.timings);
    _robotWatch = _scope->listen(selectedRobotProvider, this, [this] { onRobotChanged(); });
    _poseWatch = _scope->listen(endEffectorPoseProvider, this, [this] { onPoseChanged(); });
    // The present robot and pose are read here as well, so the page does not wait for a first
    // change to show them.
    _robot = _scope->read(selectedRobotProvider);
    _pose = _scope->read(endEffectorPoseProvider);
    _overlays = buildOverlays(_pose);
}

void AssemblyTaskScreenState::onRobotChanged()
{
    if (_scope) {
        _robot = _scope->read(selectedRobotProvider);
        emit changed();
    }
}

void AssemblyTaskScreenState::onPoseChanged()
{
    if (_scope) {
        _pose = _scope->read(endEffectorPoseProvider);
        pushOverlays();
        // Only poseChanged() is sent: a steady stream of poses must not make everything that
        // follows changed() evaluate again.
        emit poseChanged();
    }
}

void AssemblyTaskScreenState::refresh()
{
    // The overlays come first, so a listener to either signal already reads the new frames.
    pushOverlays();
    emit changed();
    emit poseChanged();
}

void AssemblyTaskScreenState::pushOverlays()
{
    // Stored even without a view; setSceneView() hands the stored frames to a view that arrives
    // later.
    _overlays = buildOverlays(_pose);
    if (_sceneView) {
        _sceneView->setOverlayFrames(_overlays);
    }
}

void AssemblyTaskScreenState::setSceneView(PointCloudSceneViewState* view)
{
    if (_sceneView == view) {
        return;
    }
    // Null is accepted and detaches the view.
    _sceneView = view;
    if (_sceneView) {
        _sceneView->setOverlayFrames(_overlays);
    }
    emit sceneViewChanged();
}

// --- fields ---

void AssemblyTaskScreenState::setCaptureCountText(const QString& text)
{
    // An equal text ends here, so an input bound in both directions does not echo its own change.
    // The other field setters do the same.
    if (_captureCountText != text) {
        _captureCountText = text;
        emit fieldsChanged();
    }
}

void AssemblyTaskScreenState::setIntervalText(const QString& text)
{
    if (_intervalText != text) {
        _intervalText = text;
        emit fieldsChanged();
    }
}

void AssemblyTaskScreenState::setSettleText(const QString& text)
{
    if (_settleText != text) {
        _settleText = text;
        emit fieldsChanged();
    }
}

void AssemblyTaskScreenState::setVoxelText(const QString& text)
{
    if (_voxelText != text) {
        _voxelText = text;
        emit fieldsChanged();
        emit changed();  // the preset chips follow the field
    }
}

// Reads the capture count; a text the parser rejects gives 8, so an unreadable field does not stop
// a scan.
qint64 AssemblyTaskScreenState::parseIntField(const QString& text)
{
    // The string_view below borrows these bytes, so they need a name that outlives the parse.
    const QByteArray bytes = text.trimmed().toUtf8();
    return json_read::parseInt(std::string_view(bytes.constData(), size_t(bytes.size()))).value_or(8);
}

// The callers bring their own fallback for an unreadable text: 0.8 for the interval, 0.3 for the
// settle time, 3.0 for the voxel size.
double AssemblyTaskScreenState::parseDoubleField(const QString& text, double fallback)
{
    const QByteArray bytes = text.trimmed().toUtf8();
    return json_read::parseDouble(std::string_view(bytes.constData(), size_t(bytes.size()))).value_or(fallback);
}

// The order is part of the contract: presetChips() lists the chips in it and applyPreset() takes
// an index into it.
const QList<SegmentationPresetInfo>& AssemblyTaskScreenState::segmentationPresets()
{
    static const QList<SegmentationPresetInfo> presets{
        {SegmentationPreset::fast, 4.0, QStringLiteral("快速")},
        {SegmentationPreset::standard, 3.0, QStringLiteral("标准")},
        {SegmentationPreset::fine, 2.0, QStringLiteral("精细")},
    };
    return presets;
}

bool AssemblyTaskScreenState::isSegmentationPresetSelected(SegmentationPreset preset) const
{
    const double voxel = parseDoubleField(_voxelText, 3.0);
    for (const SegmentationPresetInfo& p : segmentationPresets()) {
        if (p.preset == preset) {
            // The tolerance compares numbers, not texts: "3" and "3.04" both select the 3.0
            // preset, "3.1" selects none. An unreadable field falls back to 3.0 in the line above
            // and so shows that preset as selected, which matches what segmentationStep() would
            // use.
            return std::abs(voxel - p.voxelSizeMm) < 0.05;
        }
    }
    return false;
}

void AssemblyTaskScreenState::applySegmentationPreset(SegmentationPreset preset)
{
    for (const SegmentationPresetInfo& p : segmentationPresets()) {
        if (p.preset == preset) {
            // Goes through the field's setter, so the chips are signalled too. One decimal writes
            // 4.0, 3.0 and 2.0 without loss, and the preset reads back as selected.
            setVoxelText(number_text::fixed(p.voxelSizeMm, 1));
        }
    }
}

void AssemblyTaskScreenState::applyPreset(int index)
{
    // Ignored while an action runs: a one-click run reads the voxel field only when it reaches
    // segmentation, so a tap on a chip could still alter it.
    if (!_actions.busy && index >= 0 && index < segmentationPresets().size()) {
        applySegmentationPreset(segmentationPresets()[index].preset);
    }
}

void AssemblyTaskScreenState::setRemoveTablePlane(bool remove)
{
    if (_removeTablePlane != remove) {
        _removeTablePlane = remove;
        emit changed();
    }
}

void AssemblyTaskScreenState::setPointerInScene(bool inside)
{
    if (_pointerInScene != inside) {
        _pointerInScene = inside;
        emit changed();
    }
}

// --- action frame ---

QCoro::Task<void> AssemblyTaskScreenState::runAction(QString busyLabel, std::function<QCoro::Task<void>()> action)
{
    return _actions.run(std::move(busyLabel), std::move(action));
}

void AssemblyTaskScreenState::setBusyLabel(const QString& label)
{
    // Replaces the text of the running action; stageHint() shows it only while busy is set.
    _actions.busyLabel = label;
    emit changed();
}

void AssemblyTaskScreenState::setInfoMessage(const QString& text)
{
    // A blank text clears the message. The helper serves as a test only, so any other text is
    // stored as given, outer spaces included.
    _actions.info = trimmedOrNone(text) ? std::optional<QString>(text) : std::nullopt;
    emit changed();
}

void AssemblyTaskScreenState::setErrorMessage(const QString& text)
{
    // The info text stays underneath: bannerText() puts an error first and returns to the info
    // once the error is cleared.
    _actions.error = trimmedOrNone(text) ? std::optional<QString>(text) : std::nullopt;
    emit changed();
}

// Both strings are taken by value, since a coroutine's reference parameters could dangle once it
// suspends.
QCoro::Task<void> AssemblyTaskScreenState::ensureCaptureRuntimeReady(QString ip, QString serial)
{
    auto runtime = _scope->read(captureRuntimeServiceProvider);
    co_await pick_page::prepareCaptureRuntime(runtime, ip, serial);
}

// Each step throws its blocker or failure; the buttons show a blocker without starting.
void AssemblyTaskScreenState::throwIfBlocked(const std::optional<QString>& blocker)
{
    if (blocker) {
        throw UserFacingError(*blocker);
    }
}

// --- health and catalogs ---

void AssemblyTaskScreenState::refreshHealth()
{
    guarded_zone::spawn(refreshHealthTask());
}

// Not a coroutine itself: it returns the task made by _actions.run(), so no local of this function
// has to survive a suspension.
QCoro::Task<void> AssemblyTaskScreenState::refreshHealthTask()
{
    return _actions.run(QStringLiteral("正在检查装配服务..."), [this] { return refreshHealthStep(); });
}

QCoro::Task<void> AssemblyTaskScreenState::refreshHealthStep()
{
    // Taken before the request and checked right after it, ahead of any member access: the page
    // can be closed while the reply is under way.
    const PickPageGuard alive = _actions.guard();
    auto service = _scope->read(assemblyServiceProvider);
    const QString base = serviceBaseUrl();
    // If the request throws, the assignment below is not reached and the last known health stays.
    AssemblyServiceHealth health = co_await service->fetchHealth(base);
    alive.check();
    // Also when it says not ready: the strip and the cards show that.
    _health = std::move(health);
    _actions.info = QStringLiteral("装配服务已就绪");
    refresh();
}

void AssemblyTaskScreenState::refreshCatalogs()
{
    guarded_zone::spawn(refreshCatalogsTask());
}

QCoro::Task<void> AssemblyTaskScreenState::refreshCatalogsTask()
{
    return _actions.run(QStringLiteral("正在刷新工件与工序..."), [this] { return refreshCatalogsStep(); });
}

QCoro::Task<void> AssemblyTaskScreenState::refreshCatalogsStep()
{
    const PickPageGuard alive = _actions.guard();
    auto service = _scope->read(assemblyServiceProvider);
    const QString base = serviceBaseUrl();
    AssemblyPartsCatalog parts = co_await service->listParts(base);
    alive.check();
    // A selected part that is still listed is kept, otherwise the first one takes its place: with
    // "B" selected, a new list of A and C gives "A". An empty list leaves no part. The process
    // follows the same rule further down.
    std::optional<QString> partId;
    for (const AssemblyPartSpec& part : parts.parts) {
        if (_selectedPartId && part.partId == *_selectedPartId) {
            partId = part.partId;
        }
    }
    if (!partId && !parts.parts.isEmpty()) {
        partId = parts.parts.first().partId;
    }
    const QString processBase = serviceBaseUrl();
    // Asks for the part settled just above, not for _selectedPartId, which still holds the earlier
    // choice.
    AssemblyProcessesCatalog processes = co_await service->listProcesses(processBase, partId);
    alive.check();
    std::optional<QString> processId;
    for (const AssemblyProcessSpec& process : processes.processes) {
        if (_selectedProcessId && process.processId == *_selectedProcessId) {
            processId = process.processId;
        }
    }
    if (!processId && !processes.processes.isEmpty()) {
        processId = processes.processes.first().processId;
    }
    // Read before the catalog is moved into its member.
    const bool noParts = parts.partCount < 1;
    // Catalogs and selection are written together after both replies are in. If the second request
    // fails, the page keeps its old lists with the ids that belong to them.
    _partsCatalog = std::move(parts);
    _processesCatalog = std::move(processes);
    _selectedPartId = partId;
    _selectedProcessId = processId;
    // Dropped even when part and process stay the same. A one-click run passes through here first,
    // so it plans without a place pose recorded before it.
    _placePoseOverride.reset();
    _actions.info = noParts ? QStringLiteral("当前还没有装配工件资产") : QStringLiteral("工件与工序已刷新");
    refresh();
}

// --- selection ---

void AssemblyTaskScreenState::selectPart(int index)
{
    if (_partsCatalog && index >= 0 && index < _partsCatalog->parts.size()) {
        // The index counts in partNames() order. The id is passed as a copy, so the task does not
        // depend on the catalog staying in place.
        guarded_zone::spawn(partChangedTask(_partsCatalog->parts[index].partId));
    }
}

QCoro::Task<void> AssemblyTaskScreenState::partChangedTask(std::optional<QString> partId)
{
    // Choosing the selected part again changes nothing, so the estimate and the plan survive it;
    // handleProcessChanged() behaves differently there.
    if (!partId || partId == _selectedPartId || _actions.busy) {
        co_return;
    }
    // The new part is set and everything tied to the old one cleared before the request goes out.
    // Should it fail, no process is selected and planBlocker() holds planning back. Scan,
    // reconstruction and segmentation stay, as they describe the scene and not the part.
    _selectedPartId = partId;
    _selectedProcessId.reset();
    _poseEstimate.reset();
    _planResult.reset();
    _placePoseOverride.reset();
    refresh();
    // Named, not temporaries: GCC 12 destroys a temporary in a co_await statement twice.
    const QString label = QStringLiteral("正在加载工序配置...");
    const std::function<QCoro::Task<void>()> action = [this, partId]() -> QCoro::Task<void> {
        const PickPageGuard alive = _actions.guard();
        auto service = _scope->read(assemblyServiceProvider);
        const QString base = serviceBaseUrl();
        AssemblyProcessesCatalog processes = co_await service->listProcesses(base, partId);
        alive.check();
        // The first process is picked before the catalog is moved from in the next statement.
        _selectedProcessId = processes.processes.isEmpty() ? std::nullopt
                                                           : std::optional<QString>(processes.processes.first().processId);
        _processesCatalog = std::move(processes);
        refresh();
    };
    co_await _actions.run(label, action);
}

void AssemblyTaskScreenState::selectProcess(int index)
{
    if (!_actions.busy && _processesCatalog && index >= 0 && index < _processesCatalog->processes.size()) {
        handleProcessChanged(_processesCatalog->processes[index].processId);
    }
}

// Also for the process already chosen: the plan and the recorded place pose go.
void AssemblyTaskScreenState::handleProcessChanged(const std::optional<QString>& processId)
{
    _selectedProcessId = processId;
    // The pose estimate stays: it was made for the part, whichever process follows.
    _planResult.reset();
    _placePoseOverride.reset();
    refresh();
}

void AssemblyTaskScreenState::selectCluster(int index)
{
    if (!_actions.busy && _segmentationResult && index >= 0 && index < _segmentationResult->clusters.size()) {
        // The rank is kept, not the list index: estimatePose() is asked by rank, and
        // clusterIndex() finds the way back to a row.
        handleClusterChanged(_segmentationResult->clusters[index].rank);
    }
}

void AssemblyTaskScreenState::handleClusterChanged(qint64 rank)
{
    _selectedClusterRank = rank;
    // The estimate was made for the other cluster and the plan rests on the estimate. The recorded
    // place pose stays.
    _poseEstimate.reset();
    _planResult.reset();
    refresh();
}

// --- scan, reconstruction, segmentation ---

void AssemblyTaskScreenState::startScan()
{
    guarded_zone::spawn(startScanTask());
}

QCoro::Task<void> AssemblyTaskScreenState::startScanTask()
{
    // Tested here although _actions.run() follows, because the clearing below comes first: a tap
    // during a run would wipe the results that run is working with.
    if (_actions.busy) {
        co_return;
    }
    // Cleared before the scan starts, so a failed scan leaves an empty page and not results of an
    // earlier scene.
    _scanResult.reset();
    _reconstructionResult.reset();
    _segmentationResult.reset();
    _poseEstimate.reset();
    _planResult.reset();
    _selectedClusterRank.reset();
    _placePoseOverride.reset();
    _actions.info.reset();
    _actions.error.reset();
    refresh();
    // The record is copied at the tap; a change of the selected robot does not redirect a scan
    // already started.
    const std::optional<SelectedRobot> robot = _robot;
    const QString label = QStringLiteral("正在采集装配扫描...");
    const std::function<QCoro::Task<void>()> action = [this, robot] { return startScanStep(robot); };
    co_await _actions.run(label, action);
}

QCoro::Task<void> AssemblyTaskScreenState::startScanStep(std::optional<SelectedRobot> robot)
{
    const PickPageGuard alive = _actions.guard();
    // A missing robot becomes an empty record and ends at the same message as a robot with a blank
    // ip.
    const SelectedRobot record = robot.value_or(SelectedRobot());
    const QString ip = record.value(QStringLiteral("ip")).trimmed();
    if (ip.isEmpty()) {
        throw UserFacingError(QStringLiteral("当前没有可用的机器人 IP"));
    }
    // The substitute name stands in only when the key is missing. A key that is present but blank
    // gives an empty serial.
    const QString serial =
        record.contains(QStringLiteral("serial")) ? record.value(QStringLiteral("serial")).trimmed() : QStringLiteral("assembly");
    const QString deviceBaseUrl = QStringLiteral("http://") + ip + QStringLiteral(":8894");
    co_await ensureCaptureRuntimeReady(ip, serial);
    alive.check();
    // The fields are read after the capture runtime has been prepared, so an edit made during that
    // wait still counts.
    const qint64 count = parseIntField(_captureCountText);
    const double interval = parseDoubleField(_intervalText, 0.8);
    const double settle = parseDoubleField(_settleText, 0.3);
    auto service = _scope->read(pointCloudGraspServiceProvider);
    const QString base = serviceBaseUrl();
    // No session is passed in. The scan's reply brings the session id that reconstruction sends
    // on.
    const std::optional<QString> noSession;
    PointCloudScanResult result =
        co_await service->startScan(base, deviceBaseUrl, noSession, serial, count, interval, settle);
    alive.check();
    _scanResult = std::move(result);
    // startScanTask() has cleared these already, but a one-click run comes here directly and may
    // still hold results of the scan before.
    _reconstructionResult.reset();
    _segmentationResult.reset();
    _poseEstimate.reset();
    _planResult.reset();
    _selectedClusterRank.reset();
    // Reads the count from the member, since the local result has been moved from.
    _actions.info =
        QStringLiteral("扫描完成，共保存 ") + QString::number(_scanResult->captureCount) + QStringLiteral(" 帧");
    refresh();
}

void AssemblyTaskScreenState::runReconstruction()
{
    guarded_zone::spawn(reconstructionTask());
}

// Gives the reason a reconstruction cannot start, or none. The task and the step ask the same
// function, so both give the same text.
std::optional<QString> AssemblyTaskScreenState::reconstructionBlocker() const
{
    return _scanResult ? std::nullopt : std::optional<QString>(QStringLiteral("请先完成扫描"));
}

QCoro::Task<void> AssemblyTaskScreenState::reconstructionTask()
{
    return _actions.runUnless(reconstructionBlocker(), QStringLiteral("正在重建工件场景点云..."),
                              [this] { return reconstructionStep(); });
}

QCoro::Task<void> AssemblyTaskScreenState::reconstructionStep()
{
    // The one-click run awaits this step without the task's runUnless(), so the condition is
    // tested here too. It also has to hold before _scanResult is dereferenced below.
    throwIfBlocked(reconstructionBlocker());
    const PickPageGuard alive = _actions.guard();
    auto service = _scope->read(pointCloudGraspServiceProvider);
    const QString base = serviceBaseUrl();
    // Copied before the request: the id sent does not depend on _scanResult staying in place
    // during the wait.
    const QString sessionId = _scanResult->sessionId;
    const QList<double> box = pick_page::gripperExclusionBoxMm();
    PointCloudReconstructionResult result = co_await service->reconstruct(base, sessionId, box, false);
    alive.check();
    _reconstructionResult = std::move(result);
    // Clusters, estimate and plan came from the previous cloud. The scan stays, so a
    // reconstruction can be repeated on it.
    _segmentationResult.reset();
    _poseEstimate.reset();
    _planResult.reset();
    _selectedClusterRank.reset();
    _actions.info = QStringLiteral("点云重建完成，共 ") + QString::number(_reconstructionResult->pointCount)
                    + QStringLiteral(" 个点");
    refresh();
}

void AssemblyTaskScreenState::runSegmentation()
{
    guarded_zone::spawn(segmentationTask());
}

std::optional<QString> AssemblyTaskScreenState::segmentationBlocker() const
{
    return _reconstructionResult ? std::nullopt : std::optional<QString>(QStringLiteral("请先完成点云重建"));
}

QCoro::Task<void> AssemblyTaskScreenState::segmentationTask()
{
    return _actions.runUnless(segmentationBlocker(), QStringLiteral("正在分割装配工件..."),
                              [this] { return segmentationStep(); });
}

QCoro::Task<void> AssemblyTaskScreenState::segmentationStep()
{
    throwIfBlocked(segmentationBlocker());
    const PickPageGuard alive = _actions.guard();
    // Read when the step starts, with the same fallback as isSegmentationPresetSelected(), so the
    // size used is the one the chips show.
    const double voxel = parseDoubleField(_voxelText, 3.0);
    auto service = _scope->read(pointCloudGraspServiceProvider);
    const QString base = serviceBaseUrl();
    const QString sessionId = _reconstructionResult->sessionId;
    const bool removeTable = _removeTablePlane;
    PointCloudSegmentationResult result = co_await service->segment(base, sessionId, removeTable, voxel);
    alive.check();
    _segmentationResult = std::move(result);
    _poseEstimate.reset();
    _planResult.reset();
    // The first cluster is preselected by its rank, so the estimate can follow without a tap. With
    // no clusters the rank stays empty, and estimatePoseStep() asks for rank 1.
    _selectedClusterRank = _segmentationResult->clusters.isEmpty()
                               ? std::nullopt
                               : std::optional<qint64>(_segmentationResult->clusters.first().rank);
    _actions.info = QStringLiteral("场景分割完成，得到 ") + QString::number(_segmentationResult->clusterCount)
                    + QStringLiteral(" 个聚类");
    refresh();
}

// --- estimate and plan ---

std::optional<QString> AssemblyTaskScreenState::estimateSessionId() const
{
    // The segmentation's session wins when there is one. A reconstruction alone is enough too, so
    // estimateBlocker() asks for segmentation only when both are missing.
    if (_segmentationResult) {
        return _segmentationResult->sessionId;
    }
    if (_reconstructionResult) {
        return _reconstructionResult->sessionId;
    }
    return std::nullopt;
}

void AssemblyTaskScreenState::estimatePose()
{
    guarded_zone::spawn(estimatePoseTask());
}

std::optional<QString> AssemblyTaskScreenState::estimateBlocker() const
{
    // The session is tested before the part, so the message names the earlier gap when both are
    // missing.
    if (!estimateSessionId()) {
        return QStringLiteral("请先完成分割");
    }
    if (!_selectedPartId) {
        return QStringLiteral("请先选择工件");
    }
    return std::nullopt;
}

QCoro::Task<void> AssemblyTaskScreenState::estimatePoseTask()
{
    return _actions.runUnless(estimateBlocker(), QStringLiteral("正在估计工件位姿..."),
                              [this] { return estimatePoseStep(); });
}

QCoro::Task<void> AssemblyTaskScreenState::estimatePoseStep()
{
    throwIfBlocked(estimateBlocker());
    const PickPageGuard alive = _actions.guard();
    auto service = _scope->read(assemblyServiceProvider);
    const QString base = serviceBaseUrl();
    // Both optionals are known to be set here because the blocker above has thrown otherwise.
    const QString sessionId = *estimateSessionId();
    const QString partId = *_selectedPartId;
    const qint64 rank = _selectedClusterRank.value_or(1);
    AssemblyPoseEstimateResult result = co_await service->estimatePose(base, sessionId, partId, rank);
    alive.check();
    // A fallback note is appended only when the service gave one that is not empty.
    const QString suffix = result.poseFallback && !result.poseFallback->isEmpty()
                               ? QStringLiteral(" · ") + *result.poseFallback
                               : QString();
    const QString lead = result.autoSelectedCluster ? QStringLiteral("已自动选择目标聚类 Rank ")
                                                    : QStringLiteral("工件位姿估计完成，当前聚类 Rank ");
    // Built before the result is moved away below. A fitness of 0.8734 reads "fitness 0.873".
    _actions.info = lead + QString::number(result.clusterRank) + QStringLiteral("，") + result.poseSource
                    + QStringLiteral("，fitness ") + number_text::fixed(result.fitness, 3) + suffix;
    // The service may have chosen another cluster than the one asked for. Taking over its rank
    // keeps the picker in step with the estimate.
    _selectedClusterRank = result.clusterRank;
    _poseEstimate = std::move(result);
    _planResult.reset();
    refresh();
}

void AssemblyTaskScreenState::planProcess()
{
    guarded_zone::spawn(planProcessTask());
}

std::optional<QString> AssemblyTaskScreenState::planBlocker() const
{
    // The estimate comes first in the order of work, so its absence is reported before a missing
    // process.
    if (!_poseEstimate) {
        return QStringLiteral("请先完成工件位姿估计");
    }
    if (!_selectedProcessId || !_selectedPartId) {
        return QStringLiteral("请先选择工序");
    }
    return std::nullopt;
}

QCoro::Task<void> AssemblyTaskScreenState::planProcessTask()
{
    // Copied while the task is being made, so the plan starts from the pose at the tap and not
    // from wherever the arm is later. The one-click run passes its own copy to the step in the
    // same way.
    const std::optional<Pose> pose = _pose;
    return _actions.runUnless(planBlocker(), QStringLiteral("正在生成装配规划..."),
                              [this, pose] { return planProcessStep(pose); });
}

QCoro::Task<void> AssemblyTaskScreenState::planProcessStep(std::optional<Pose> pose)
{
    throwIfBlocked(planBlocker());
    const PickPageGuard alive = _actions.guard();
    auto service = _scope->read(assemblyServiceProvider);
    const QString base = serviceBaseUrl();
    const QString sessionId = _poseEstimate->sessionId;
    const QString processId = *_selectedProcessId;
    const QString partId = *_selectedPartId;
    const std::optional<pose_matrix::Rows> eef = pose_matrix::poseToMatrix(pose);
    // This copy is what the request carries; recording another pose during the wait does not
    // change it.
    const std::optional<pose_matrix::Rows> placeOverride = _placePoseOverride;
    AssemblyProcessPlanResult result =
        co_await service->planProcess(base, sessionId, processId, partId, eef, placeOverride);
    alive.check();
    // Whether an override is recorded is asked when the reply arrives.
    if (_placePoseOverride && !result.placePoseOverrideApplied) {
        _actions.info = QStringLiteral("安装点记录未生效，可能需要重启 workstation service");
    } else if (result.selectedPlan) {
        _actions.info = QStringLiteral("装配规划完成，已选抓取模板 ") + result.selectedPlan->graspFrameLabel;
    } else {
        _actions.info = QStringLiteral("装配规划完成，但没有可执行候选");
    }
    // Moved last, since the messages above still read the result.
    _planResult = std::move(result);
    refresh();
}

// --- one-click, place pose, execution ---

void AssemblyTaskScreenState::runOneClick()
{
    guarded_zone::spawn(oneClickTask());
}

QCoro::Task<void> AssemblyTaskScreenState::oneClickTask()
{
    // The record and the pose of the tap, even if the arm moves meanwhile.
    const std::optional<SelectedRobot> robot = _robot;
    const std::optional<Pose> pose = _pose;
    const QString label = QStringLiteral("正在执行一键规划...");
    // One action spans the whole chain, so the page stays busy from the first step to the last. It
    // awaits the steps and not the tasks, as each of those would open an action of its own.
    return _actions.run(label, [this, robot, pose]() -> QCoro::Task<void> {
        const PickPageGuard alive = _actions.guard();
        co_await refreshHealthStep();
        // refreshHealthStep() also succeeds when the service reports that it is not ready, so the
        // flag has to be tested here.
        if (!_health || !_health->ok) {
            throw UserFacingError(QStringLiteral("装配服务未就绪，请先检查服务"));
        }
        co_await refreshCatalogsStep();
        if (!_partsCatalog || _partsCatalog->parts.isEmpty()) {
            throw UserFacingError(QStringLiteral("当前没有可用的工件资产"));
        }
        // refreshCatalogsStep() picks the first process by itself, so this stops a part whose
        // process list came back empty.
        if (!_selectedPartId || !_selectedProcessId) {
            throw UserFacingError(QStringLiteral("请先准备至少一套工件与工序"));
        }
        // A step that throws skips the ones after it, while the results stored up to then stay on
        // the page and can be continued by hand.
        co_await startScanStep(robot);
        co_await reconstructionStep();
        co_await segmentationStep();
        co_await estimatePoseStep();
        co_await planProcessStep(pose);
        alive.check();
        // Replaces the message planProcessStep() left. A finished plan without a selected
        // candidate is no error here, only a different text.
        _actions.info = _planResult && _planResult->selectedPlan ? QStringLiteral("一键规划完成，已生成装配关键帧")
                                                                 : QStringLiteral("一键规划完成，但没有可执行候选");
        refresh();
    });
}

void AssemblyTaskScreenState::recordCurrentPlacePose()
{
    _placePoseOverride = pose_matrix::poseToMatrix(_pose);
    // The present plan was made without this pose, so it goes. The estimate stays, and planning
    // again is enough to apply the pose.
    _planResult.reset();
    _actions.info = QStringLiteral("已记录当前末端为装配位姿，重新装配规划后生效");
    _actions.error.reset();
    refresh();
}

void AssemblyTaskScreenState::executePlan()
{
    guarded_zone::spawn(executePlanTask());
}

QCoro::Task<void> AssemblyTaskScreenState::executePlanTask()
{
    // There is no executor when start() found no scope.
    if (!_executor) {
        co_return;
    }
    // The copy lives in this coroutine until the execution ends, so clearing or replacing
    // _planResult meanwhile does not change the plan being carried out.
    const std::optional<AssemblyProcessPlanResult> plan = _planResult;
    co_await _executor->executeAssemblyPlan(plan);
}

AssemblyReviewInputs AssemblyTaskScreenState::reviewInputs() const
{
    // A snapshot by value: the review works on copies, and its results come back through
    // storeReviewResults(). An id that is not selected goes over as an empty string.
    AssemblyReviewInputs in;
    in.planResult = _planResult;
    in.poseEstimate = _poseEstimate;
    in.segmentationResult = _segmentationResult;
    in.reconstructionResult = _reconstructionResult;
    in.scanResult = _scanResult;
    in.selectedPartId = _selectedPartId.value_or(QString());
    in.selectedProcessId = _selectedProcessId.value_or(QString());
    in.segmentationVoxelText = _voxelText;
    in.removeTablePlane = _removeTablePlane;
    in.placePoseOverride = _placePoseOverride;
    return in;
}

void AssemblyTaskScreenState::storeReviewResults(const AssemblyReviewResults& results)
{
    // These six are replaced together, by empty values too, so no result of the old chain is left
    // beside the new one. Part, process and place pose keep the page's values.
    _scanResult = results.scanResult;
    _reconstructionResult = results.reconstructionResult;
    _segmentationResult = results.segmentationResult;
    _selectedClusterRank = results.selectedClusterRank;
    _poseEstimate = results.poseEstimate;
    _planResult = results.planResult;
    refresh();
}

// --- derived values ---

std::optional<QString> AssemblyTaskScreenState::sessionId() const
{
    // Asks the furthest result first and falls back along the chain, so the id shown is that of
    // the latest step done.
    if (_planResult) {
        return _planResult->sessionId;
    }
    if (_poseEstimate) {
        return _poseEstimate->sessionId;
    }
    if (_segmentationResult) {
        return _segmentationResult->sessionId;
    }
    if (_reconstructionResult) {
        return _reconstructionResult->sessionId;
    }
    if (_scanResult) {
        return _scanResult->sessionId;
    }
    return std::nullopt;
}

QString AssemblyTaskScreenState::currentStageLabel() const
{
    // The furthest result decides. A plan without a selected candidate gets the weaker label
    // below, and the health counts only while there is no result at all.
    if (_planResult && _planResult->selectedPlan) {
        return QStringLiteral("装配规划就绪");
    }
    if (_planResult) {
        return QStringLiteral("规划完成");
    }
    if (_poseEstimate) {
        return QStringLiteral("位姿已估计");
    }
    if (_segmentationResult) {
        return QStringLiteral("分割完成");
    }
    if (_reconstructionResult) {
        return QStringLiteral("重建完成");
    }
    if (_scanResult) {
        return QStringLiteral("扫描完成");
    }
    if (_health && _health->ok) {
        return QStringLiteral("等待开始");
    }
    return QStringLiteral("待连接服务");
}

QString AssemblyTaskScreenState::stageHint() const
{
    // A running action outranks the results. Below it the order matches currentStageLabel(),
    // except that the health plays no part: without results the hint is the same whether or not
    // the service answered.
    if (_actions.busy && _actions.busyLabel) {
        return *_actions.busyLabel;
    }
    if (_planResult && _planResult->selectedPlan) {
        return QStringLiteral("已生成可执行装配关键帧");
    }
    if (_planResult) {
        return QStringLiteral("已完成规划，但仍需处理拒绝项");
    }
    if (_poseEstimate) {
        return QStringLiteral("工件模型已经和场景完成对齐");
    }
    if (_segmentationResult) {
        return QStringLiteral("请选择正确聚类并继续位姿估计");
    }
    if (_reconstructionResult) {
        return QStringLiteral("点云已重建，下一步进行分割");
    }
    if (_scanResult) {
        return QStringLiteral("采集完成，下一步进行点云重建");
    }
    return QStringLiteral("先检查服务，再选择工件和工序");
}

// Each badge follows only its own results: a scan while the service says not ready shows
// "服务" active and "扫描" complete together.
QList<AssemblyStage> AssemblyTaskScreenState::stages() const
{
    const bool healthy = _health && _health->ok;
    // A plan without a selected candidate leaves the last badge neither active nor complete: it is
    // no longer waiting, but there is nothing to execute.
    const bool planned = _planResult && _planResult->selectedPlan;
    return {
        {QStringLiteral("服务"), icon::stethoscope, !healthy, healthy},
        {QStringLiteral("扫描"), icon::camera, healthy && !_scanResult, _scanResult.has_value()},
        {QStringLiteral("重建"), icon::cubeScan, _scanResult && !_reconstructionResult, _reconstructionResult.has_value()},
        {QStringLiteral("分割"), icon::selectGroup, _reconstructionResult && !_segmentationResult,
         _segmentationResult.has_value()},
        {QStringLiteral("估计"), icon::crosshairs, _segmentationResult && !_poseEstimate, _poseEstimate.has_value()},
        {QStringLiteral("规划"), icon::robotIndustrial, _poseEstimate && !_planResult, planned},
    };
}

QVariantList AssemblyTaskScreenState::stagesVariant() const
{
    QVariantList list;
    for (const AssemblyStage& s : stages()) {
        // Readers look the values up by these keys, so a rename here has to reach them as well.
        // The rows keep the order of stages().
        list << QVariantMap{{QStringLiteral("label"), s.label},
                            {QStringLiteral("icon"), s.icon},
                            {QStringLiteral("active"), s.active},
                            {QStringLiteral("complete"), s.complete}};
    }
    return list;
}

QString AssemblyTaskScreenState::bannerText() const
{
    return _actions.error ? *_actions.error : infoMessage();
}

QString AssemblyTaskScreenState::formatTranslation(const QList<double>& values)
{
    // Fewer than three values give "N/A", and values after the third are ignored: 0.1234, -0.5,
    // 0.02 reads "(0.123, -0.500, 0.020)".
    if (values.size() < 3) {
        return QStringLiteral("N/A");
    }
    return QStringLiteral("(") + number_text::fixed(values[0], 3) + QStringLiteral(", ") + number_text::fixed(values[1], 3) +
           QStringLiteral(", ") + number_text::fixed(values[2], 3) + QStringLiteral(")");
}

const AssemblyPartSpec* AssemblyTaskScreenState::selectedPart() const
{
    if (_partsCatalog && _selectedPartId) {
        for (const AssemblyPartSpec& part : _partsCatalog->parts) {
            if (part.partId == *_selectedPartId) {
                // Points into _partsCatalog, so it holds only until the catalog is replaced and
                // must not be kept across a co_await. Null also when the selected id is not in the
                // list.
                return &part;
            }
        }
    }
    return nullptr;
}

const AssemblyProcessSpec* AssemblyTaskScreenState::selectedProcess() const
{
    if (_processesCatalog && _selectedProcessId) {
        for (const AssemblyProcessSpec& process : _processesCatalog->processes) {
            if (process.processId == *_selectedProcessId) {
                // Points into _processesCatalog under the same rule as selectedPart(), and that
                // catalog is replaced with each change of part.
                return &process;
            }
        }
    }
    return nullptr;
}

QVariantList AssemblyTaskScreenState::summaryCards() const
{
    const auto card = [](int iconCode, const QString& title, const QString& value, const QString& detail) {
        return QVariantMap{{QStringLiteral("icon"), iconCode},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("detail"), detail}};
    };
    const QString rank = _selectedClusterRank ? QString::number(*_selectedClusterRank) : QStringLiteral("未选择");
    const AssemblyPartSpec* part = selectedPart();
    const AssemblyProcessSpec* process = selectedProcess();
    QString estimateValue = QStringLiteral("等待估计");
    QString estimateDetail = QStringLiteral("完成分割后即可估计工件位姿");
    if (_poseEstimate) {
        estimateValue = QStringLiteral("fitness ") + number_text::fixed(_poseEstimate->fitness, 3);
        estimateDetail = QStringLiteral("rmse ") + number_text::fixed(_poseEstimate->rmse, 4) + QStringLiteral(" · ") +
                         formatTranslation(_poseEstimate->objectPose.translationXyz);
    }
    // These waiting texts also stay for a plan without a selected candidate; the first card then
    // tells through currentStageLabel() that planning is finished.
    QString planValue = QStringLiteral("等待规划");
    QString planDetail = QStringLiteral("生成可执行抓取/放置关键帧");
    if (_planResult && _planResult->selectedPlan) {
        const AssemblyPlanCandidate& c = *_planResult->selectedPlan;
        // Three states: no value means the reach was not checked, which must not read as
        // unreachable.
        const QString ik = !c.ikReachable ? QStringLiteral("未检查")
                                          : (*c.ikReachable ? QStringLiteral("可达") : QStringLiteral("不可达"));
        planValue = c.graspFrameLabel;
        planDetail = QStringLiteral("开口 ") + number_text::fixed(c.gripperWidthMm, 1) + QStringLiteral(" mm · IK ") + ik;
    }
    return {
        card(icon::progressClock, QStringLiteral("当前阶段"), currentStageLabel(),
             QStringLiteral("会话 ") + orText(sessionId(), QStringLiteral("未创建")) + QStringLiteral(" · 聚类 ") + rank),
        card(icon::packageClosed, QStringLiteral("工件与工序"), part ? part->displayName : QStringLiteral("未选择工件"),
             process ? process->displayName : QStringLiteral("未选择工序")),
        card(icon::crosshairs, QStringLiteral("位姿估计"), estimateValue, estimateDetail),
        card(icon::checkDecagram, QStringLiteral("装配规划"), planValue, planDetail),
    };
}

QString AssemblyTaskScreenState::healthStatusLine() const
{
    // Empty until a first check has succeeded, and after that it shows the last answer received.
    if (!_health) {
        return {};
    }
    return QStringLiteral("状态: ") + _health->status + QStringLiteral("  ·  工件 ") + QString::number(_health->partCount) +
           QStringLiteral("  ·  工序 ") + QString::number(_health->processCount);
}

QString AssemblyTaskScreenState::healthSourcesLine() const
{
    return _health ? QStringLiteral("相机源: ") + QStringList(_health->supportedCameraSources).join(QStringLiteral(", "))
                   : QString();
}

QStringList AssemblyTaskScreenState::partNames() const
{
    QStringList names;
    if (_partsCatalog) {
        for (const AssemblyPartSpec& part : _partsCatalog->parts) {
            names << part.displayName;
        }
    }
    return names;
}

// No selection when the id is not listed.
int AssemblyTaskScreenState::partIndex() const
{
    if (_partsCatalog && _selectedPartId) {
        for (int i = 0; i < _partsCatalog->parts.size(); ++i) {
            if (_partsCatalog->parts[i].partId == *_selectedPartId) {
                return i;
            }
        }
    }
    return -1;
}

QStringList AssemblyTaskScreenState::processNames() const
{
    QStringList names;
    if (_processesCatalog) {
        for (const AssemblyProcessSpec& process : _processesCatalog->processes) {
            names << process.displayName;
        }
    }
    return names;
}

int AssemblyTaskScreenState::processIndex() const
{
    if (_processesCatalog && _selectedProcessId) {
        // Gives -1 while the processes of a newly chosen part load: partChangedTask() has cleared
        // the id by then, so the old list shows without a selection.
        for (int i = 0; i < _processesCatalog->processes.size(); ++i) {
            if (_processesCatalog->processes[i].processId == *_selectedProcessId) {
                return i;
            }
        }
    }
    return -1;
}

QString AssemblyTaskScreenState::selectionSummary() const
{
    QStringList items;
    // A missing part or process just leaves out its pieces. With both, a line can read "工件模板已就绪 ·
    // 3 个抓取模板 · 5 步工序".
    if (const AssemblyPartSpec* part = selectedPart()) {
        items << (part->templateNeedsReview ? QStringLiteral("工件模板待复核") : QStringLiteral("工件模板已就绪"));
        items << QString::number(part->graspFrames.size()) + QStringLiteral(" 个抓取模板");
    }
    if (const AssemblyProcessSpec* process = selectedProcess()) {
        items << QString::number(process->sequence.size()) + QStringLiteral(" 步工序");
    }
    return items.join(QStringLiteral(" · "));
}

bool AssemblyTaskScreenState::showOverrideNote() const
{
    // A recorded pose alone is not enough: the part or the process has to be found in its catalog
    // too.
    return _placePoseOverride && (selectedPart() || selectedProcess());
}

QVariantList AssemblyTaskScreenState::presetChips() const
{
    QVariantList chips;
    for (const SegmentationPresetInfo& p : segmentationPresets()) {
        // A label reads "标准 3.0". The selected flag is worked out from the voxel field on each
        // call, so a size typed by hand lights the matching chip as well.
        chips << QVariantMap{{QStringLiteral("label"), p.label + QLatin1Char(' ') + number_text::fixed(p.voxelSizeMm, 1)},
                             {QStringLiteral("selected"), isSegmentationPresetSelected(p.preset)}};
    }
    return chips;
}

QStringList AssemblyTaskScreenState::clusterNames() const
{
    QStringList names;
    if (_segmentationResult) {
        for (const PointCloudClusterInfo& c : _segmentationResult->clusters) {
            // Rows keep the order of the clusters, since selectCluster() takes the row number as
            // an index into that list.
            names << QStringLiteral("Rank ") + QString::number(c.rank) + QStringLiteral(" · ") + QString::number(c.pointCount) +
                         QStringLiteral(" pts · ") + formatTranslation(c.centroidXyz);
        }
    }
    return names;
}

// The first cluster when none has the selected rank; the state keeps its own rank.
int AssemblyTaskScreenState::clusterIndex() const
{
    if (!_segmentationResult || _segmentationResult->clusters.isEmpty()) {
        return -1;
    }
    // The rank is tested in the loop condition, so the comparison below never reads an empty
    // optional; without a rank the loop is skipped and row 0 is returned.
    for (int i = 0; _selectedClusterRank && i < _segmentationResult->clusters.size(); ++i) {
        if (_segmentationResult->clusters[i].rank == *_selectedClusterRank) {
            return i;
        }
    }
    return 0;
}

const PointCloudClusterInfo* AssemblyTaskScreenState::describedCluster() const
{
    // With no rank selected there is no detail, although clusterIndex() still points at the first
    // row.
    if (!_segmentationResult || _segmentationResult->clusters.isEmpty() || !_selectedClusterRank) {
        return nullptr;
    }
    // The list is not empty here, so clusterIndex() cannot return -1. A rank that is not listed
    // describes the first cluster, the same one the picker shows.
    return &_segmentationResult->clusters[clusterIndex()];
}

QString AssemblyTaskScreenState::clusterDetail() const
{
    const PointCloudClusterInfo* c = describedCluster();
    if (!c) {
        return {};
    }
    return QStringLiteral("中心: ") + formatTranslation(c->centroidXyz) + QLatin1Char('\n') + QStringLiteral("尺寸: ") +
           formatTranslation(c->extentXyz);
}

QString AssemblyTaskScreenState::modelChipText() const
{
    return _poseEstimate && _poseEstimate->alignedModelPath ? QStringLiteral("含工件拟合模型") : QStringLiteral("仅场景点云");
}

QString AssemblyTaskScreenState::keyframeChipText() const
{
    // Counts whatever buildOverlays() produced, the current end effector included, so it can read
    // 1 before anything is planned.
    return _overlays.isEmpty() ? QStringLiteral("等待关键帧") : QString::number(_overlays.size()) + QStringLiteral(" 个关键帧");
}

std::optional<QString> AssemblyTaskScreenState::scenePathValue() const
{
    return pick_page::scenePathOf(_segmentationResult, _reconstructionResult);
}

std::optional<QString> AssemblyTaskScreenState::sceneVersionKeyValue() const
{
    return pick_page::sceneVersionKeyOf(_segmentationResult, _reconstructionResult);
}

std::optional<QString> AssemblyTaskScreenState::highlightedClusterPathValue() const
{
    // The cluster named by the pose estimate is offered first; a blank path counts as none. The
    // segmentation and the selected rank go along for the case without an estimate.
    const std::optional<QString> target =
        _poseEstimate ? trimmedOrNone(_poseEstimate->targetClusterPath.value_or(QString())) : std::nullopt;
    return pick_page::highlightedClusterPathOf(target, _segmentationResult, _selectedClusterRank);
}

QString AssemblyTaskScreenState::fittedModelPath() const
{
    return _poseEstimate ? _poseEstimate->alignedModelPath.value_or(QString()) : QString();
}

QList<SceneFrameOverlay> AssemblyTaskScreenState::buildOverlays(const std::optional<Pose>& pose) const
{
    QList<SceneFrameOverlay> list;
    const auto add = [&list](const QString& label, const pose_matrix::Rows& matrix, quint32 color, double axisScale) {
        SceneFrameOverlay o;
        o.label = label;
        o.matrix = matrix;
        o.color = color;
        o.axisScale = axisScale;
        list.append(std::move(o));
        // The pointer is good only until the next add(), which may move the list's storage.
        return &list.last();
    };
    if (const std::optional<pose_matrix::Rows> eef = pose_matrix::poseToMatrix(pose)) {
        add(QStringLiteral("当前末端"), *eef, 0xFFEF4444, 0.95);
    }
    if (_poseEstimate) {
        add(QStringLiteral("工件坐标系"), _poseEstimate->objectPose.matrix, 0xFFF59E0B, 1.0);
    }
    if (_planResult) {
        // The fixture and the target part come with any plan; the frames below need a selected
        // candidate. With a known arm pose, an estimate and an insertion pose the list reaches
        // eight entries.
        add(QStringLiteral("夹具坐标系"), _planResult->process.fixtureFrameInBase.matrix, 0xFF60A5FA, 1.0);
        add(QStringLiteral("目标工件"), _planResult->targetObjectPose.matrix, 0xFF22C55E, 1.0);
        if (const std::optional<AssemblyPlanCandidate>& c = _planResult->selectedPlan) {
            SceneFrameOverlay* grasp = add(QStringLiteral("抓取位"), c->graspPose.matrix, 0xFFF97316, 1.0);
            // Set before the next add(), while the pointer is still valid.
            grasp->showGhostGripper = true;
            grasp->gripperOpeningMm = c->gripperWidthMm;
            add(QStringLiteral("夹取点"), c->graspPointPose.matrix, 0xFFFB7185, 0.75);
            add(QStringLiteral("放置位"), c->placePose.matrix, 0xFFE11D48, 0.9);
            // The insertion pose is optional, and without one the list ends at the place pose.
            if (c->insertionPose) {
                add(QStringLiteral("插装位"), c->insertionPose->matrix, 0xFF8B5CF6, 0.9);
            }
        }
    }
    return list;
}
