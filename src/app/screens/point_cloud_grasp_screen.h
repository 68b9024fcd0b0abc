/*
 * Holds the state behind a QML page and publishes it as properties under three notify signals:
 * input texts, workflow state and live preview. Invokables start coroutine tasks whose replies
 * land in the optional result members, and the read accessors translate those into strings and
 * lists on demand. The stage results form a chain in which a new earlier result clears the later
 * ones. The preview members form a second group, tied to a target address and serial, and run
 * without regard to the workflow. Both constructors call start(), which the preview and the robot
 * watch depend on.
 */
#pragma once

#include "models/workstation_point_cloud.h"
#include "providers/core/provider_scope.h"
#include "screens/pick_action_runner.h"
#include "services/camera_frame_failure_log.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// Time constants of the page; tests pass shorter ones.
struct PointCloudGraspTimings {
    // The live preview's frame poll.
    int previewTickMs = 33;
};

// The point-cloud grasp workflow ("视觉抓取"): service check, multi-view scan through the arm's
// capture runtime, reconstruction, segmentation and ICP fit, each as one guarded action; the
// capture runtime's live preview; and what the 3D view card shows. It never moves the arm.
class PointCloudGraspScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString serviceUrl READ serviceUrl WRITE setServiceUrl NOTIFY fieldsChanged)
    Q_PROPERTY(QString captureCountText MEMBER _captureCountText NOTIFY fieldsChanged)
    Q_PROPERTY(QString intervalText MEMBER _intervalText NOTIFY fieldsChanged)
    Q_PROPERTY(QString settleText MEMBER _settleText NOTIFY fieldsChanged)
    Q_PROPERTY(QString modelPath MEMBER _modelPath NOTIFY fieldsChanged)

    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString busyText READ busyText NOTIFY changed)
    Q_PROPERTY(bool healthCheckRunning READ healthCheckRunning NOTIFY changed)
    Q_PROPERTY(QString infoMessage READ infoMessage NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool hasHealth READ hasHealth NOTIFY changed)
    Q_PROPERTY(bool healthOk READ healthOk NOTIFY changed)
    Q_PROPERTY(QString healthChipText READ healthChipText NOTIFY changed)
    Q_PROPERTY(QString open3dText READ open3dText NOTIFY changed)
    Q_PROPERTY(QString healthMessage READ healthMessage NOTIFY changed)
    Q_PROPERTY(QString sessionLabel READ currentSessionLabel NOTIFY changed)
    Q_PROPERTY(QString stageText READ stageText NOTIFY changed)
    Q_PROPERTY(bool robotPresent READ robotPresent NOTIFY changed)
    Q_PROPERTY(QString robotText READ robotText NOTIFY changed)
    Q_PROPERTY(bool hasScan READ hasScan NOTIFY changed)
    Q_PROPERTY(QString scanCaptureCount READ scanCaptureCount NOTIFY changed)
    Q_PROPERTY(QVariantList captures READ captures NOTIFY changed)
    Q_PROPERTY(bool hasReconstruction READ hasReconstruction NOTIFY changed)
    Q_PROPERTY(bool hasSegmentation READ hasSegmentation NOTIFY changed)
    Q_PROPERTY(QVariantList clusterItems READ clusterItems NOTIFY changed)
    Q_PROPERTY(int selectedClusterIndex READ selectedClusterIndex NOTIFY changed)
    Q_PROPERTY(QVariantList resultBlocks READ resultBlocks NOTIFY changed)
    Q_PROPERTY(bool showNoResultHint READ showNoResultHint NOTIFY changed)

    Q_PROPERTY(QString scenePath READ scenePath NOTIFY changed)
    Q_PROPERTY(QString sceneVersionKey READ sceneVersionKey NOTIFY changed)
    Q_PROPERTY(QString highlightedClusterPath READ highlightedClusterPath NOTIFY changed)
    Q_PROPERTY(QVariantList fittedPoseMatrix READ fittedPoseMatrix NOTIFY changed)
    Q_PROPERTY(QString sceneHint READ sceneHint NOTIFY changed)
    Q_PROPERTY(QVariantList sceneTiles READ sceneTiles NOTIFY changed)
    Q_PROPERTY(bool showArmReference READ showArmReference WRITE setShowArmReference NOTIFY changed)
    Q_PROPERTY(bool pointerInScene READ pointerInScene WRITE setPointerInScene NOTIFY changed)

    // The preview's latest frame, read by the frame item itself (its frameSource), not by QML.
    Q_PROPERTY(QByteArray frameBytes READ previewFrame NOTIFY previewChanged)
    Q_PROPERTY(bool previewHasFrame READ previewHasFrame NOTIFY previewChanged)
    Q_PROPERTY(bool previewFetchInFlight READ previewFetchInFlight NOTIFY previewChanged)
    Q_PROPERTY(QString previewText READ previewText NOTIFY previewChanged)
    Q_PROPERTY(QString previewBadge READ previewBadge NOTIFY previewChanged)

public:
    // For QML, in ProviderScope::current().
    explicit PointCloudGraspScreenState(QObject* parent = nullptr);
    // Takes the scope from the caller instead of looking it up, and lets the poll interval be set
    // before the timer starts.
    PointCloudGraspScreenState(ProviderScope& scope, QObject* parent, PointCloudGraspTimings timings = {});
    ~PointCloudGraspScreenState() override;

    QString serviceUrl() const { return _serviceUrl; }
    void setServiceUrl(const QString& url);
    void setFields(const QString& count, const QString& interval, const QString& settle);
    void setModelPath(const QString& path);

    bool busy() const { return _actions.busy; }
    // The fallback text shows when the runner has no label.
    QString busyText() const { return _actions.busyLabel.value_or(QStringLiteral("处理中...")); }
    // The service check runs (what a pull on the list starts).
    bool healthCheckRunning() const;
    QString infoMessage() const { return _actions.info.value_or(QString()); }
    QString errorMessage() const { return _actions.error.value_or(QString()); }
    bool hasHealth() const { return _health.has_value(); }
    // False both before the first successful check and after a bad reply; hasHealth() tells the
    // two apart.
    bool healthOk() const { return _health && _health->ok; }
    QString healthChipText() const;
    QString open3dText() const;
    // Empty without a check, and also when the reply carried no message.
    QString healthMessage() const { return _health ? _health->message.value_or(QString()) : QString(); }
    QString currentSessionLabel() const;
    QString stageText() const;
    // Says that a robot is selected, not that its record has a usable address; the scan tests that
    // separately.
    bool robotPresent() const { return _robot.has_value(); }
    QString robotText() const;
    bool hasScan() const { return _scanResult.has_value(); }
    QString scanCaptureCount() const;
    QVariantList captures() const;
    bool hasReconstruction() const { return _reconstructionResult.has_value(); }
    bool hasSegmentation() const { return _segmentationResult.has_value(); }
    QVariantList clusterItems() const;
    int selectedClusterIndex() const;
    std::optional<qint64> selectedClusterRank() const { return _selectedClusterRank; }
    QVariantList resultBlocks() const;
    bool showNoResultHint() const;

    // These three give QML an empty string where the optional versions further down have none.
    QString scenePath() const { return pointCloudScenePath().value_or(QString()); }
    QString sceneVersionKey() const { return pointCloudSceneVersionKey().value_or(QString()); }
    QString highlightedClusterPath() const { return highlightedClusterPathValue().value_or(QString()); }
    QVariantList fittedPoseMatrix() const;
    QString sceneHint() const;
    QVariantList sceneTiles() const;
    bool showArmReference() const { return _showArmReference; }
    void setShowArmReference(bool show);
    bool pointerInScene() const { return _pointerInScene; }
    void setPointerInScene(bool inside);

    // Returned by value, yet cheap: QByteArray shares its data until one of the copies is changed.
    QByteArray previewFrame() const { return _previewFrameBytes.value_or(QByteArray()); }
    bool previewHasFrame() const { return _previewHasFrame; }
    bool previewFetchInFlight() const { return _previewFetchInFlight; }
    QString previewText() const;
    QString previewBadge() const;
    std::optional<QString> previewError() const { return _previewError; }
    std::optional<QString> previewTargetIp() const { return _previewTargetIp; }
    bool previewTimerActive() const { return _previewTimer.isActive(); }

    // The derived values the 3D view is given.
    std::optional<QString> pointCloudScenePath() const;
    std::optional<QString> pointCloudSceneVersionKey() const;
    std::optional<QString> highlightedClusterPathValue() const;

    // Results, for tests.
    const std::optional<PointCloudScanResult>& scanResult() const { return _scanResult; }
    const std::optional<PointCloudReconstructionResult>& reconstructionResult() const { return _reconstructionResult; }
    const std::optional<PointCloudSegmentationResult>& segmentationResult() const { return _segmentationResult; }
    const std::optional<PointCloudPoseFitResult>& poseFitResult() const { return _poseFitResult; }

    // The gallery picture of one capture: path segments percent-encoded.
    static QString captureImageUrl(const QString& serviceUrl, const QString& sessionId, qint64 captureIndex);
    // The session id shown: "无" without one, the first 8 characters + "..." past 12.
    static QString sessionLabelOf(const QString& sessionId);

    // The invokables from here to pickModelPath() hand their task to guarded_zone::spawn and
    // return without waiting for the reply.
    Q_INVOKABLE void refreshHealth();
    Q_INVOKABLE void startScan();
    Q_INVOKABLE void runReconstruction();
    Q_INVOKABLE void runSegmentation();
    Q_INVOKABLE void runPoseFit();
    Q_INVOKABLE void pickModelPath();
    // An index into clusterItems.
    Q_INVOKABLE void selectCluster(int index);

    // The actions as tasks (tests await them).
    QCoro::Task<void> refreshHealthTask();
    QCoro::Task<void> startScanTask();
    QCoro::Task<void> reconstructionTask();
    QCoro::Task<void> segmentationTask();
    QCoro::Task<void> poseFitTask();
    // Not run through _actions, so it does not set busy and can be used while another action is
    // under way.
    QCoro::Task<void> pickModelPathTask();

signals:
    // Covers workflow, robot and view state. Most readers compute their value afresh, so a single
    // signal is enough after an action has changed several results.
    void changed();
    // Covers the input texts, so typing a number does not make QML reread the results. A new
    // service address also emits changed().
    void fieldsChanged();
    // Kept apart from changed() because frames can arrive many times a second; with one shared
    // signal QML would rebuild captures, cluster items and result blocks for each frame.
    void previewChanged();

private:
    void start();
    // Runs at the start and on each robot change, and passes the new robot on to the preview.
    void rebuild();
    // The text shown when the fit cannot start.
    std::optional<QString> poseFitBlocker() const;
    QString baseUrl() const { return _serviceUrl.trimmed(); }

    void syncPreviewTarget();
    void handlePreviewTargetChanged(std::optional<QString> ip, std::optional<QString> serial);
    QCoro::Task<void> preparePreviewRuntime(QString ip, QString serial);
    void startPreviewLoop();
    void tickPreviewFrame();
    // Takes the address and generation as they were when the request began, to compare them with
    // the current ones once the reply is in.
    QCoro::Task<void> fetchPreviewFrame(QString ip, quint64 generation);

    // Turns null when the scope is destroyed, which rebuild() and the preview tick test before
    // they use it.
    QPointer<ProviderScope> _scope;
    PointCloudGraspTimings _timings;
    bool _started = false;
    CellSubscription _robotWatch;
    // A copy of the selected robot's record, or none without a robot. The keys read from it are ip
    // and serial.
    std::optional<QMap<QString, QString>> _robot;

    // Kept as typed; baseUrl() and captureImageUrl() trim it on use.
    QString _serviceUrl = QStringLiteral("http://127.0.0.1:8893");
    // This and the next two are free text from QML. Their starting values equal the fallbacks in
    // startScanTask(), so a field that cannot be parsed acts like an untouched one; change both
    // places together.
    QString _captureCountText = QStringLiteral("8");
    QString _intervalText = QStringLiteral("0.8");
    QString _settleText = QStringLiteral("0.3");
    // Blank until a model is chosen, and a blank path blocks the fit.
    QString _modelPath;

    // Replaced by a successful check and otherwise kept; the workflow stages do not clear it.
    std::optional<PointCloudGraspServiceHealth> _health;
    // Head of the chain: a new scan clears the three results below and the selection. The rule to
    // keep is that a result is present only while those of the stages before it are, since the
    // session label and stage text rely on it.
    std::optional<PointCloudScanResult> _scanResult;
    std::optional<PointCloudReconstructionResult> _reconstructionResult;
    std::optional<PointCloudSegmentationResult> _segmentationResult;
    std::optional<PointCloudPoseFitResult> _poseFitResult;
    // A rank, not a list index. Set to the first cluster after a segmentation or by
    // selectCluster(), and cleared together with the segmentation it belongs to.
    std::optional<qint64> _selectedClusterRank;

    // Active only while the target in use has both an address and a serial.
    QTimer _previewTimer;
    // Cleared on a target change but kept through failed requests, so the last picture stays
    // available.
    std::optional<QByteArray> _previewFrameBytes;
    // Holds back further requests until the current target's reply is in; a target change clears
    // it as well.
    bool _previewFetchInFlight = false;
    // Set and cleared together with _previewFrameBytes.
    bool _previewHasFrame = false;
    // The target in use. It can lag behind _robot until the deferred change has been applied.
    std::optional<QString> _previewTargetIp, _previewTargetSerial;
    // Set by a failed runtime start, or by a failed request while there is no frame. A successful
    // start, a new frame or a new target clears it.
    std::optional<QString> _previewError;
    // A runtime that refuses every request is asked about 30 times a second: one line per kind.
    CameraFrameFailureLog _previewFailureLog{QStringLiteral("【视觉抓取】")};
    // Counts target changes: a reply clears the in-flight flag only for its own target.
    quint64 _previewGeneration = 0;
    // A target change waiting for the end of the frame.
    std::optional<std::pair<std::optional<QString>, std::optional<QString>>> _pendingTarget;
    // This and the next are view switches: they are stored and signalled here, and no action
    // depends on them.
    bool _showArmReference = true;
    bool _pointerInScene = false;
    // The busy flag and banner texts, and the frame every action runs in.
    PickActionRunner _actions{this, PickActionRunner::OnStart::clearInfo, [this] { emit changed(); },
                              [this] { return baseUrl(); }};
};
