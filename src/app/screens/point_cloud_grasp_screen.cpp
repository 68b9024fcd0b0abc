/*
 * Drives a remote grasp workflow and a live camera preview for one page. The workflow tasks run
 * through _actions: each awaits a service call, stores the reply and clears the results of later
 * stages, and from the reconstruction on each needs the result of the stage before. Texts, lists
 * and scene values are computed from those optional results whenever they are read. The preview
 * runs beside this: a robot change reaches rebuild(), then syncPreviewTarget(), which defers
 * handlePreviewTargetChanged() to the event loop, and that starts a timer polling for frames.
 * Preview replies are compared with the current target before they are used.
 */
#include "point_cloud_grasp_screen.h"

#include "platform/file_dialogs.h"
#include "platform/host_service_registry.h"
#include "providers/camera_runtime_provider.h"
#include "providers/robot_provider.h"
#include "providers/workstation_service_providers.h"
#include "screens/pick_page_support.h"
#include "utils/guarded_zone.h"
#include "utils/number_text.h"
#include "utils/user_facing_error.h"

#include <QUrl>

namespace {

using pick_page::trimmedOrNone;
// Doubles as the identity of the action: healthCheckRunning() compares the runner's label with it,
// so no other action may use the same text.
const QString kHealthCheckLabel = QStringLiteral("正在检查本地抓取服务...");

// Rounds each value on its own before joining; an empty list gives an empty string, so the
// brackets a caller puts around it stay empty.
QString joinFixed(const QList<double>& values, int decimals)
{
    QStringList parts;
    for (double v : values) {
        parts << number_text::fixed(v, decimals);
    }
    return parts.join(QStringLiteral(", "));
}

// A UserFacingError carries its own text to show; other exceptions fall back to what(), read as
// UTF-8.
QString describe(const std::exception& e)
{
    if (const auto* userFacing = dynamic_cast<const UserFacingError*>(&e)) {
        return userFacing->message();
    }
    return QString::fromUtf8(e.what());
}

// Shapes one entry of resultBlocks(). The key names are part of what QML receives, so renaming one
// here needs the same change there.
QVariantMap block(const QString& title, const QStringList& lines)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("lines"), lines}};
}

}  // namespace

// The scope is looked up once, at construction; when none is current, start() returns early and
// neither the robot watch nor the preview is set up.
PointCloudGraspScreenState::PointCloudGraspScreenState(QObject* parent)
    : QObject(parent), _scope(ProviderScope::current())
{
    start();
}

PointCloudGraspScreenState::PointCloudGraspScreenState(ProviderScope& scope, QObject* parent,
                                                       PointCloudGraspTimings timings)
    : QObject(parent), _scope(&scope), _timings(timings)
{
    start();
}

// Closing the page stops the poll; requests under way finish and are dropped. The capture
// runtime stays up on the arm.
PointCloudGraspScreenState::~PointCloudGraspScreenState()
{
    _previewTimer.stop();
}

void PointCloudGraspScreenState::start()
{
    // Runs once and only with a scope. A second pass would connect the timer's timeout twice and
    // so tick twice per interval.
    if (_started || !_scope) {
        return;
    }
    _started = true;
    // Qt's default coarse timer may be off by about 5 percent; the precise type keeps the short
    // interval close to what was asked.
    _previewTimer.setTimerType(Qt::PreciseTimer);
    _previewTimer.setInterval(_timings.previewTickMs);
    connect(&_previewTimer, &QTimer::timeout, this, [this] { tickPreviewFrame(); });
    _robotWatch = _scope->listen(selectedRobotProvider, this, [this] { rebuild(); });
    // Loads the robot selected right now; the listener above covers later changes.
    rebuild();
}

void PointCloudGraspScreenState::rebuild()
{
    if (!_scope) {
        return;
    }
    // Read before the sync, which derives its target from _robot.
    _robot = _scope->read(selectedRobotProvider);
    syncPreviewTarget();
    emit changed();
}

void PointCloudGraspScreenState::setServiceUrl(const QString& url)
{
    // An unchanged value emits nothing, so a two-way QML binding settles instead of echoing.
    if (_serviceUrl != url) {
        _serviceUrl = url;
        emit fieldsChanged();
        emit changed();  // the gallery's addresses follow the field
    }
}

// Sets three texts under one signal; they stay unparsed until startScanTask() reads them.
void PointCloudGraspScreenState::setFields(const QString& count, const QString& interval, const QString& settle)
{
    _captureCountText = count;
    _intervalText = interval;
    _settleText = settle;
    emit fieldsChanged();
}

void PointCloudGraspScreenState::setModelPath(const QString& path)
{
    _modelPath = path;
    emit fieldsChanged();
}

// --- actions ---

bool PointCloudGraspScreenState::healthCheckRunning() const
{
    // Both conditions are needed: busy alone is also true during a scan or a fit.
    return _actions.busy && _actions.busyLabel == kHealthCheckLabel;
}

void PointCloudGraspScreenState::refreshHealth()
{
    guarded_zone::spawn(refreshHealthTask());
}

QCoro::Task<void> PointCloudGraspScreenState::refreshHealthTask()
{
    return _actions.run(kHealthCheckLabel, [this]() -> QCoro::Task<void> {
        // Taken before the first await, while the page surely exists; the local stays in the
        // coroutine frame for the check after the reply.
        const PickPageGuard alive = _actions.guard();
        auto service = _scope->read(pointCloudGraspServiceProvider);
        // A copy of the address, so editing the field during the request has no effect on it.
        const QString base = baseUrl();
        PointCloudGraspServiceHealth health = co_await service->fetchHealth(base);
        // The page may be closed while the request runs, so this comes before a member is touched
        // again. The other tasks that run through _actions keep the same order.
        alive.check();
        _health = std::move(health);
        _actions.info = QStringLiteral("本地工作站服务已就绪");
    });
}

void PointCloudGraspScreenState::startScan()
{
    guarded_zone::spawn(startScanTask());
}

QCoro::Task<void> PointCloudGraspScreenState::startScanTask()
{
    // With no robot the record is empty, which gives an empty ip and so the blocker below.
    const QMap<QString, QString> record = _robot.value_or(QMap<QString, QString>());
    const QString ip = record.value(QStringLiteral("ip")).trimmed();
    // The fallback covers a record without the key; a value that is present is trimmed and passed
    // on.
    const QString serial = record.contains(QStringLiteral("serial")) ? record.value(QStringLiteral("serial")).trimmed()
                                                                      : QStringLiteral("scan");
    const QString deviceBaseUrl = QStringLiteral("http://") + ip + QStringLiteral(":8894");
    const std::optional<QString> blocker =
        ip.isEmpty() ? std::optional<QString>(QStringLiteral("当前没有可用的机器人 IP")) : std::nullopt;
    const QString label = QStringLiteral("正在采集多视角扫描...");
    // The ip, the serial and the device address are captured by value, so selecting another robot
    // during the scan does not redirect it.
    return _actions.runUnless(blocker, label, [this, ip, serial, deviceBaseUrl]() -> QCoro::Task<void> {
        const PickPageGuard alive = _actions.guard();
        auto runtime = _scope->read(captureRuntimeServiceProvider);
        co_await pick_page::prepareCaptureRuntime(runtime, ip, serial);
        alive.check();
        bool ok = false;
        // Parsed after the runtime is ready, so edits made during that wait still count. Text that
        // does not parse gives the default: "12 " gives 12, "abc" gives 8.
        qint64 count = _captureCountText.trimmed().toLongLong(&ok);
        if (!ok) {
            count = 8;
        }
        double interval = _intervalText.trimmed().toDouble(&ok);
        if (!ok) {
            interval = 0.8;
        }
        double settle = _settleText.trimmed().toDouble(&ok);
        if (!ok) {
            settle = 0.3;
        }
        // A repeated scan hands the service the session id of the previous one; a first scan sends
        // none.
        const std::optional<QString> sessionId =
            _scanResult ? std::optional<QString>(_scanResult->sessionId) : std::nullopt;
        auto service = _scope->read(pointCloudGraspServiceProvider);
        const QString base = baseUrl();
        PointCloudScanResult result =
            co_await service->startScan(base, deviceBaseUrl, sessionId, serial, count, interval, settle);
        alive.check();
        // Stored after the reply is in, so a failed request leaves the previous results as they
        // were. The later stages came from the old scan; if kept, they would make stageText()
        // report a finished fit for a scan that has none.
        _scanResult = std::move(result);
        _reconstructionResult.reset();
        _segmentationResult.reset();
        _poseFitResult.reset();
        _selectedClusterRank.reset();
        _actions.info =
            QStringLiteral("扫描完成，共保存 ") + QString::number(_scanResult->captureCount) + QStringLiteral(" 帧");
    });
}

void PointCloudGraspScreenState::runReconstruction()
{
    guarded_zone::spawn(reconstructionTask());
}

QCoro::Task<void> PointCloudGraspScreenState::reconstructionTask()
{
    // Covers the dereference of _scanResult inside the action: once set, it is replaced by later
    // scans but not reset.
    const std::optional<QString> blocker =
        _scanResult ? std::nullopt : std::optional<QString>(QStringLiteral("请先完成扫描"));
    const QString label = QStringLiteral("正在重建 base 点云...");
    return _actions.runUnless(blocker, label, [this]() -> QCoro::Task<void> {
        const PickPageGuard alive = _actions.guard();
        auto service = _scope->read(pointCloudGraspServiceProvider);
        const QString base = baseUrl();
        const QString sessionId = _scanResult->sessionId;
        PointCloudReconstructionResult result =
            co_await service->reconstruct(base, sessionId, pick_page::gripperExclusionBoxMm());
        alive.check();
        _reconstructionResult = std::move(result);
        // The scan stays, since it is the input; segmentation, fit and selection refer to the
        // replaced cloud. With the segmentation gone, pointCloudScenePath() falls back to the new
        // reconstruction.
        _segmentationResult.reset();
        _poseFitResult.reset();
        _selectedClusterRank.reset();
        _actions.info = QStringLiteral("重建完成，点数 ") + QString::number(_reconstructionResult->pointCount);
    });
}

void PointCloudGraspScreenState::runSegmentation()
{
    guarded_zone::spawn(segmentationTask());
}

QCoro::Task<void> PointCloudGraspScreenState::segmentationTask()
{
    const std::optional<QString> blocker =
        _reconstructionResult ? std::nullopt : std::optional<QString>(QStringLiteral("请先完成点云重建"));
    const QString label = QStringLiteral("正在分割桌面场景...");
    return _actions.runUnless(blocker, label, [this]() -> QCoro::Task<void> {
        const PickPageGuard alive = _actions.guard();
        auto service = _scope->read(pointCloudGraspServiceProvider);
        const QString base = baseUrl();
        // Taken from the reconstruction rather than the scan, so the stage continues from the
        // reply of the one before it; the fit does the same with the segmentation.
        const QString sessionId = _reconstructionResult->sessionId;
        PointCloudSegmentationResult result = co_await service->segment(base, sessionId);
        alive.check();
        _segmentationResult = std::move(result);
        _poseFitResult.reset();
        // Preselects the first cluster listed, so that the fit lacks no more than a model: ranks
        // listed as 4, 7, 9 select 4. Without clusters nothing is selected, and poseFitBlocker()
        // asks for a choice.
        _selectedClusterRank = _segmentationResult->clusters.isEmpty()
                                   ? std::nullopt
                                   : std::optional<qint64>(_segmentationResult->clusters.first().rank);
        _actions.info = QStringLiteral("分割完成，共识别 ") + QString::number(_segmentationResult->clusterCount)
                        + QStringLiteral(" 个聚类");
    });
}

void PointCloudGraspScreenState::runPoseFit()
{
    guarded_zone::spawn(poseFitTask());
}

// Checked in the order of the workflow, so the text names the earliest step still missing. Passing
// all three tests is what lets the fit dereference the segmentation and the rank.
std::optional<QString> PointCloudGraspScreenState::poseFitBlocker() const
{
    if (!_segmentationResult) {
        return QStringLiteral("请先完成聚类分割");
    }
    if (!_selectedClusterRank) {
        return QStringLiteral("请先选择一个聚类");
    }
    if (_modelPath.trimmed().isEmpty()) {
        return QStringLiteral("请先选择模型文件");
    }
    return std::nullopt;
}

QCoro::Task<void> PointCloudGraspScreenState::poseFitTask()
{
    // Trimmed as in the blocker's test and captured, so the request uses the path as it was when
    // the fit began.
    const QString modelPath = _modelPath.trimmed();
    const QString label = QStringLiteral("正在执行 ICP 位姿拟合...");
    return _actions.runUnless(poseFitBlocker(), label, [this, modelPath]() -> QCoro::Task<void> {
        const PickPageGuard alive = _actions.guard();
        auto service = _scope->read(pointCloudGraspServiceProvider);
        const QString base = baseUrl();
        const QString sessionId = _segmentationResult->sessionId;
        // selectCluster() refuses changes while an action is busy, so the rank sent is still the
        // one selected when the reply arrives.
        const qint64 rank = *_selectedClusterRank;
        PointCloudPoseFitResult result = co_await service->fit(base, sessionId, modelPath, rank);
        alive.check();
        _poseFitResult = std::move(result);
        _actions.info = QStringLiteral("ICP 完成，fitness=") + number_text::fixed(_poseFitResult->finalFitness, 3);
    });
}

void PointCloudGraspScreenState::pickModelPath()
{
    guarded_zone::spawn(pickModelPathTask());
}

QCoro::Task<void> PointCloudGraspScreenState::pickModelPathTask()
{
    // Without a platform or its file dialogs the call ends quietly and the path stays as it was.
    if (!_scope || !_scope->platform() || !_scope->platform()->fileDialogs) {
        co_return;
    }
    // This task runs outside _actions, so it watches for the page's end itself: a QPointer turns
    // null when its object is destroyed.
    QPointer<PointCloudGraspScreenState> self(this);
    FileDialogRequest request;
    request.filters = {FileDialogFilter{QString(),
                                        {QStringLiteral("ply"), QStringLiteral("pcd"), QStringLiteral("stl"),
                                         QStringLiteral("obj"), QStringLiteral("off"), QStringLiteral("glb"),
                                         QStringLiteral("gltf"), QStringLiteral("xyz"), QStringLiteral("xyzn"),
                                         QStringLiteral("xyzrgb"), QStringLiteral("pts")}}};
    FileDialogs* dialogs = _scope->platform()->fileDialogs;
    const std::optional<QString> path = co_await dialogs->openFile(request);
    // The page is tested first, since it may be closed while the dialog is open. No path, or an
    // empty one, keeps the model chosen before.
    if (!self || !path || path->isEmpty()) {
        co_return;
    }
    setModelPath(*path);
}

// The index counts in clusterItems(), which lists the clusters in the same order. What is kept is
// the rank, because the fit request and the highlight identify a cluster by it: with ranks 4, 7,
// 9, index 1 stores 7.
void PointCloudGraspScreenState::selectCluster(int index)
{
    if (_actions.busy || !_segmentationResult || index < 0 || index >= _segmentationResult->clusters.size()) {
        return;
    }
    _selectedClusterRank = _segmentationResult->clusters[index].rank;
    emit changed();
}

// --- derived texts ---

QString PointCloudGraspScreenState::sessionLabelOf(const QString& sessionId)
{
    if (sessionId.isEmpty()) {
        return QStringLiteral("无");
    }
    // An id of 13 characters shrinks to 8 plus three dots, 11 in all, while one of 12 is shown
    // whole.
    return sessionId.size() > 12 ? sessionId.left(8) + QStringLiteral("...") : sessionId;
}

// Asks the stages from last to first. The first hit is the current session, because a new result
// clears those of the later stages.
QString PointCloudGraspScreenState::currentSessionLabel() const
{
    if (_poseFitResult) {
        return sessionLabelOf(_poseFitResult->sessionId);
    }
    if (_segmentationResult) {
        return sessionLabelOf(_segmentationResult->sessionId);
    }
    if (_reconstructionResult) {
        return sessionLabelOf(_reconstructionResult->sessionId);
    }
    if (_scanResult) {
        return sessionLabelOf(_scanResult->sessionId);
    }
    return QStringLiteral("无");
}

// Same order as currentSessionLabel(): the first result found is the furthest stage reached.
// Testing the scan first would hide the later stages, since its result stays set.
QString PointCloudGraspScreenState::stageText() const
{
    if (_poseFitResult) {
        return QStringLiteral("已完成位姿拟合");
    }
    if (_segmentationResult) {
        return QStringLiteral("已完成场景分割");
    }
    if (_reconstructionResult) {
        return QStringLiteral("已完成点云重建");
    }
    if (_scanResult) {
        return QStringLiteral("已完成扫描采集");
    }
    return QStringLiteral("尚未开始");
}

QString PointCloudGraspScreenState::healthChipText() const
{
    if (!_health) {
        return {};
    }
    // A service that is not ok is shown by the status text it sent.
    return _health->ok ? QStringLiteral("已就绪") : _health->status;
}

QString PointCloudGraspScreenState::open3dText() const
{
    // Tests whether the flag was reported, not its value, which gives three outcomes: unknown,
    // installed and not installed.
    if (!_health || !_health->open3dReady) {
        return QStringLiteral("未知");
    }
    return *_health->open3dReady ? QStringLiteral("已安装") : QStringLiteral("未安装");
}

QString PointCloudGraspScreenState::robotText() const
{
    if (!_robot) {
        return QStringLiteral("未连接");
    }
    // The dashes replace a missing key; a value that is present but empty is shown empty.
    return _robot->value(QStringLiteral("serial"), QStringLiteral("--")) + QStringLiteral(" @ ") +
           _robot->value(QStringLiteral("ip"), QStringLiteral("--"));
}

QString PointCloudGraspScreenState::scanCaptureCount() const
{
    return _scanResult ? QString::number(_scanResult->captureCount) : QString();
}

QString PointCloudGraspScreenState::captureImageUrl(const QString& serviceUrl, const QString& sessionId,
                                                    qint64 captureIndex)
{
    // Trimmed first, otherwise a blank after the slash would hide it. One trailing slash is
    // dropped, because the path added below begins with its own.
    QString base = serviceUrl.trimmed();
    if (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    // Each value one path segment: a reply's "../x" must not reach another endpoint.
    const auto segment = [](const QString& text) {
        // The dot is added to the characters that get encoded, so "a.b/c" becomes "a%2Eb%2Fc".
        return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(), QByteArrayLiteral(".")));
    };
    return base + QStringLiteral("/api/point-cloud-grasp/session/") + segment(sessionId) + QStringLiteral("/capture/") +
           segment(QString::number(captureIndex)) + QStringLiteral("/preview.jpg");
}

QVariantList PointCloudGraspScreenState::captures() const
{
    QVariantList list;
    if (!_scanResult) {
        return list;
    }
    // The badge and the address both use the capture's own index from the reply, not its position
    // in the list.
    for (const PointCloudScanCaptureInfo& c : _scanResult->captures) {
        list << QVariantMap{{QStringLiteral("badge"), QStringLiteral("#") + QString::number(c.captureIndex)},
                            {QStringLiteral("frameText"), QStringLiteral("frame ") + QString::number(c.frameId)},
                            {QStringLiteral("url"), captureImageUrl(_serviceUrl, _scanResult->sessionId, c.captureIndex)}};
    }
    return list;
}

QVariantList PointCloudGraspScreenState::clusterItems() const
{
    QVariantList list;
    if (!_segmentationResult) {
        return list;
    }
    // Keeps the order of the reply, on which selectCluster() and selectedClusterIndex() rely.
    for (const PointCloudClusterInfo& c : _segmentationResult->clusters) {
        list << QStringLiteral("聚类 ") + QString::number(c.rank) + QStringLiteral(" | ") + QString::number(c.pointCount) +
                    QStringLiteral(" pts | center=(") + joinFixed(c.centroidXyz, 3) + QStringLiteral(")");
    }
    return list;
}

// Turns the stored rank back into a list position: ranks 4, 7, 9 with 7 selected give 1. If a rank
// occurs twice the first one wins, as in highlightedClusterPathOf().
int PointCloudGraspScreenState::selectedClusterIndex() const
{
    if (!_segmentationResult || !_selectedClusterRank) {
        return -1;
    }
    for (int i = 0; i < _segmentationResult->clusters.size(); ++i) {
        if (_segmentationResult->clusters[i].rank == *_selectedClusterRank) {
            return i;
        }
    }
    return -1;
}

QVariantList PointCloudGraspScreenState::resultBlocks() const
{
    // Blocks follow the order of the stages and vanish with the results they describe.
    QVariantList blocks;
    if (_reconstructionResult) {
        blocks << block(QStringLiteral("重建结果"),
                        {QStringLiteral("点云点数 ") + QString::number(_reconstructionResult->pointCount),
                         QStringLiteral("采集帧数 ") + QString::number(_reconstructionResult->captureCount)});
    }
    if (_segmentationResult) {
        // This count is the one the service reported; the cluster lines further down come from the
        // list itself.
        QStringList lines{QStringLiteral("聚类数量 ") + QString::number(_segmentationResult->clusterCount)};
        if (_selectedClusterRank) {
            lines << QStringLiteral("当前聚类 ") + QString::number(*_selectedClusterRank);
        }
        blocks << block(QStringLiteral("分割结果"), lines);
        QStringList clusterLines;
        for (const PointCloudClusterInfo& c : _segmentationResult->clusters) {
            clusterLines << QStringLiteral("聚类 ") + QString::number(c.rank) + QStringLiteral(": ") +
                                QString::number(c.pointCount) + QStringLiteral(" pts, extent=(") +
                                joinFixed(c.extentXyz, 3) + QStringLiteral(")");
        }
        // The cluster lines form a block without a title, placed right after the segmentation's.
        // With no clusters it is left out rather than shown empty.
        if (!clusterLines.isEmpty()) {
            blocks << block(QString(), clusterLines);
        }
    }
    if (_poseFitResult) {
        blocks << block(QStringLiteral("拟合结果"),
                        {QStringLiteral("ICP fitness ") + number_text::fixed(_poseFitResult->finalFitness, 4),
                         QStringLiteral("ICP RMSE ") + number_text::fixed(_poseFitResult->finalInlierRmse, 5),
                         QStringLiteral("平移 ") + joinFixed(_poseFitResult->translationXyz, 4)});
    }
    return blocks;
}

bool PointCloudGraspScreenState::showNoResultHint() const
{
    return !_scanResult && !_reconstructionResult && !_segmentationResult && !_poseFitResult;
}

// --- 3D view card ---

std::optional<QString> PointCloudGraspScreenState::pointCloudScenePath() const
{
    return pick_page::scenePathOf(_segmentationResult, _reconstructionResult);
}

std::optional<QString> PointCloudGraspScreenState::pointCloudSceneVersionKey() const
{
    return pick_page::sceneVersionKeyOf(_segmentationResult, _reconstructionResult);
}

std::optional<QString> PointCloudGraspScreenState::highlightedClusterPathValue() const
{
    // A fit that names its target cluster outranks the selection, so the highlight belongs to the
    // fitted pose.
    const std::optional<QString> fitted = _poseFitResult ? trimmedOrNone(_poseFitResult->targetClusterPath) : std::nullopt;
    return pick_page::highlightedClusterPathOf(fitted, _segmentationResult, _selectedClusterRank);
}

QVariantList PointCloudGraspScreenState::fittedPoseMatrix() const
{
    QVariantList rows;
    if (_poseFitResult) {
        for (const auto& row : _poseFitResult->matrix) {
            QVariantList values;
            for (double v : row) {
                values << v;
            }
            // Wrapped in a QVariant to stay a row: appending a QVariantList directly would splice
            // its elements in and turn a 2 by 2 matrix into four plain numbers.
            rows << QVariant(values);
        }
    }
    return rows;
}

QString PointCloudGraspScreenState::sceneHint() const
{
    // Goes by the path rather than the result: a reconstruction with a blank path still shows the
    // waiting text.
    return pointCloudScenePath()
               ? QStringLiteral("当前直接渲染工作站输出的 .ply 点云。视角可拖拽旋转，滚轮可缩放。")
               : QStringLiteral("完成点云重建后，这里会显示点云本体。完成分割后会叠加选中聚类，完成拟合后会叠加物体坐标系。");
}

QVariantList PointCloudGraspScreenState::sceneTiles() const
{
    QVariantList tiles;
    const auto tile = [](const QString& label, const QString& value) {
        return QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
    };
    // One tile per finished stage, so a new scan empties the row and the tiles return as the
    // stages are repeated.
    if (_reconstructionResult) {
        tiles << tile(QStringLiteral("点云点数"), QString::number(_reconstructionResult->pointCount));
    }
    if (_segmentationResult) {
        tiles << tile(QStringLiteral("聚类数量"), QString::number(_segmentationResult->clusterCount));
    }
    if (_poseFitResult) {
        tiles << tile(QStringLiteral("ICP Fitness"), number_text::fixed(_poseFitResult->finalFitness, 3));
    }
    return tiles;
}

void PointCloudGraspScreenState::setShowArmReference(bool show)
{
    if (_showArmReference != show) {
        _showArmReference = show;
        emit changed();
    }
}

void PointCloudGraspScreenState::setPointerInScene(bool inside)
{
    if (_pointerInScene != inside) {
        _pointerInScene = inside;
        emit changed();
    }
}

// --- live preview ---

QString PointCloudGraspScreenState::previewText() const
{
    if (!_robot) {
        return QStringLiteral("请先连接机械臂，再进入视觉抓取");
    }
    // An error outranks the in-flight text, so it stays readable while the poll keeps retrying.
    if (_previewError && !_previewError->isEmpty()) {
        return *_previewError;
    }
    return _previewFetchInFlight ? QStringLiteral("正在获取抓取实时画面...") : QStringLiteral("等待抓取实时画面");
}

QString PointCloudGraspScreenState::previewBadge() const
{
    return _previewHasFrame ? QStringLiteral("抓取实时画面") : QStringLiteral("等待抓取画面");
}

void PointCloudGraspScreenState::syncPreviewTarget()
{
    // Blank values count as missing, so they cannot start a preview.
    const std::optional<QString> ip = _robot ? trimmedOrNone(_robot->value(QStringLiteral("ip"))) : std::nullopt;
    const std::optional<QString> serial = _robot ? trimmedOrNone(_robot->value(QStringLiteral("serial"))) : std::nullopt;
    const auto target = std::make_pair(ip, serial);
    // Compared with the waiting change if there is one, else with the target in use. Say A is in
    // use, B is waiting and A comes back: A differs from B and replaces it, and the timer then
    // finds nothing to change.
    if (_pendingTarget ? *_pendingTarget == target : (ip == _previewTargetIp && serial == _previewTargetSerial)) {
        return;
    }
    const bool scheduled = _pendingTarget.has_value();
    _pendingTarget = target;
    if (scheduled) {
        return;  // the change already waiting takes the newest target
    }
    // Applied after the current frame.
    QTimer::singleShot(0, this, [this] {
        if (!_pendingTarget) {
            return;
        }
        // Emptied before the change is applied, so a robot change that arrives while
        // previewChanged() is handled gets scheduled anew.
        const auto [newIp, newSerial] = *std::exchange(_pendingTarget, std::nullopt);
        if (newIp != _previewTargetIp || newSerial != _previewTargetSerial) {
            handlePreviewTargetChanged(newIp, newSerial);
        }
    });
}

// Clears what belongs to the old target before a new loop starts. The raised generation makes an
// outstanding reply stale, so the in-flight flag can be cleared here and the new target can ask at
// once.
void PointCloudGraspScreenState::handlePreviewTargetChanged(std::optional<QString> ip, std::optional<QString> serial)
{
    _previewTimer.stop();
    _previewTargetIp = ip;
    _previewTargetSerial = serial;
    _previewFetchInFlight = false;
    ++_previewGeneration;
    _previewFrameBytes.reset();
    _previewHasFrame = false;
    _previewError.reset();
    _previewFailureLog.reset();
    emit previewChanged();
    // Both values are needed; otherwise the preview stays cleared and the timer stopped. The loop
    // does not wait for the runtime's start, so the first frame requests may go out before that
    // has answered.
    if (ip && serial) {
        guarded_zone::spawn(preparePreviewRuntime(*ip, *serial));
        startPreviewLoop();
    }
}

QCoro::Task<void> PointCloudGraspScreenState::preparePreviewRuntime(QString ip, QString serial)
{
    QPointer<PointCloudGraspScreenState> self(this);
    auto runtime = _scope->read(captureRuntimeServiceProvider);
    std::optional<QString> failure;
    try {
        co_await runtime->startRuntime(ip, serial);
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    // The outcome counts only if the page still exists and shows the same robot; otherwise an old
    // arm's error would appear under the new one.
    if (!self || _previewTargetIp != ip || _previewTargetSerial != serial) {
        co_return;
    }
    // After a successful start this stores none, which clears an error left by an early frame
    // request.
    _previewError = failure;
    emit previewChanged();
}

void PointCloudGraspScreenState::startPreviewLoop()
{
    _previewTimer.stop();
    // Asks for the first frame right away instead of one interval later.
    tickPreviewFrame();
    _previewTimer.start();
}

void PointCloudGraspScreenState::tickPreviewFrame()
{
    // Lets one request run at a time for the current target. With ticks every 33 ms and a reply
    // after 100 ms, the ticks at 33, 66 and 99 are skipped and the next request leaves at 132.
    if (!_scope || !_previewTargetIp || _previewFetchInFlight) {
        return;
    }
    // Set before the call, because the coroutine runs at once up to its first suspension and
    // clears the flag itself if it ends without waiting. Set afterwards, the flag would then stay
    // up and stop the poll.
    _previewFetchInFlight = true;
    guarded_zone::spawn(fetchPreviewFrame(*_previewTargetIp, _previewGeneration));
}

QCoro::Task<void> PointCloudGraspScreenState::fetchPreviewFrame(QString ip, quint64 generation)
{
    QPointer<PointCloudGraspScreenState> self(this);
    auto runtime = _scope->read(captureRuntimeServiceProvider);
    const qint64 frameCap = runtime->limits.frameBytes;
    std::optional<QByteArray> frame;
    std::optional<camera_runtime::FrameFailure> failure;
    try {
        frame = co_await runtime->fetchPreviewFrameBytes(ip);
    } catch (...) {
        // std::current_exception() refers to this failure only inside the handler, so it is turned
        // into a value here and dealt with after the page and target checks.
        failure = camera_runtime::frameFailureOf(std::current_exception(), frameCap);
    }
    if (!self) {
        co_return;
    }
    // Only this target's reply may free the next request; an older one finishing late must
    // not let two run at once.
    if (generation == _previewGeneration) {
        _previewFetchInFlight = false;
    }
    // Dropped by address, not by generation: after a change of serial at the same address a late
    // frame is still used, though it does not clear the flag.
    if (_previewTargetIp != ip) {
        co_return;
    }
    if (failure) {
        _previewFailureLog.failed(failure->kind, QStringLiteral("抓取实时画面获取失败（") + ip + QStringLiteral("）"),
                                  failure->logReason);
    }
    if (frame) {
        _previewFailureLog.reset();
        _previewFrameBytes = std::move(frame);
        _previewHasFrame = true;
        _previewError.reset();
        emit previewChanged();
    } else if (failure && !_previewFrameBytes) {
        // Set only while there is no picture; once a frame has arrived, a failed request leaves
        // the last one in place.
        _previewError = failure->message;
        emit previewChanged();
    }
}
