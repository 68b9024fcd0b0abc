#pragma once

#include "models/workstation_point_cloud.h"
#include "models/workstation_print_bed.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "screens/pick_action_runner.h"
#include "services/plan_execution_host.h"
#include "services/plan_sequence_executor.h"
#include "services/print_bed_pickup_service.h"
#include "widgets/point_cloud_scene_view.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

// What the page is built with; tests and tools pass their fake's address and shorter waits.
struct PrintBedPickupScreenOptions {
    // The workstation service; never shown on the page.
    QString serviceUrl = QStringLiteral("http://127.0.0.1:8893");
    PlanExecutionTimings executionTimings;
};

// The print-bed pickup workflow ("打印板取件"): service check, printer and recipe catalogs, the
// printer's ready check (or a manual mark-ready), one-click planning from the ready gate through
// scan, pose estimate and pickup plan, and the plan's execution on the arm. Only the error text
// is cleared when an action starts; the last success line stays until a step replaces it.
class PrintBedPickupScreenState : public QObject, public PlanExecutionHost {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString busyLabel READ busyLabel NOTIFY changed)
    Q_PROPERTY(QString infoMessage READ infoMessage NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString stageLabel READ stageLabel NOTIFY changed)
    Q_PROPERTY(QString stageLine READ stageLine NOTIFY changed)
    Q_PROPERTY(QString healthLine READ healthLine NOTIFY changed)
    Q_PROPERTY(QStringList printerItems READ printerItems NOTIFY changed)
    Q_PROPERTY(int selectedPrinterIndex READ selectedPrinterIndex NOTIFY changed)
    Q_PROPERTY(QStringList recipeItems READ recipeItems NOTIFY changed)
    Q_PROPERTY(int selectedRecipeIndex READ selectedRecipeIndex NOTIFY changed)
    Q_PROPERTY(QString selectionSummary READ selectionSummary NOTIFY changed)
    Q_PROPERTY(QVariantList readyChips READ readyChips NOTIFY changed)
    Q_PROPERTY(QString readyReasons READ readyReasons NOTIFY changed)
    Q_PROPERTY(QVariantList summaryCards READ summaryCards NOTIFY changed)
    Q_PROPERTY(bool canOneClick READ canOneClick NOTIFY changed)
    Q_PROPERTY(bool canExecute READ canExecute NOTIFY changed)
    Q_PROPERTY(QString scenePath READ scenePath NOTIFY changed)
    Q_PROPERTY(QString sceneVersionKey READ sceneVersionKey NOTIFY changed)
    Q_PROPERTY(QString highlightedClusterPath READ highlightedClusterPath NOTIFY changed)
    Q_PROPERTY(QString fittedModelPath READ fittedModelPath NOTIFY changed)
    Q_PROPERTY(QStringList sceneChips READ sceneChips NOTIFY overlaysChanged)
    Q_PROPERTY(bool pointerInScene READ pointerInScene WRITE setPointerInScene NOTIFY changed)

public:
    // For QML, in ProviderScope::current().
    explicit PrintBedPickupScreenState(QObject* parent = nullptr);
    PrintBedPickupScreenState(ProviderScope& scope, QObject* parent, PrintBedPickupScreenOptions options = {});
    ~PrintBedPickupScreenState() override;

    // Tools point the page at their own workstation.
    void setServiceUrl(const QString& url) { _serviceUrl = url; }

    bool busy() const { return _actions.busy; }
    QString busyLabel() const { return _actions.busyLabel.value_or(QString()); }
    QString infoMessage() const { return _actions.info.value_or(QString()); }
    QString errorMessage() const { return _actions.error.value_or(QString()); }
    QString stageLabel() const;
    QString stageLine() const;
    QString healthLine() const;
    QStringList printerItems() const;
    int selectedPrinterIndex() const;
    QStringList recipeItems() const;
    int selectedRecipeIndex() const;
    QString selectionSummary() const;
    // Each {text, color (ARGB as "#AARRGGBB"), icon}.
    QVariantList readyChips() const;
    QString readyReasons() const;
    // Each {icon, title, value, detail}.
    QVariantList summaryCards() const;
    bool canOneClick() const { return !_actions.busy && _robot.has_value(); }
    bool canExecute() const { return !_actions.busy && _planResult && _planResult->selectedPlan; }
    QString scenePath() const { return _poseEstimate ? _poseEstimate->scenePath : QString(); }
    QString sceneVersionKey() const { return sessionId().value_or(QString()); }
    QString highlightedClusterPath() const;
    QString fittedModelPath() const;
    QStringList sceneChips() const;
    bool pointerInScene() const { return _pointerInScene; }
    void setPointerInScene(bool inside);

    // The frames handed to the 3D view, rebuilt from the live pose each time.
    QList<SceneFrameOverlay> buildOverlays() const;
    // The session shown: the estimate's, else the scan's.
    std::optional<QString> sessionId() const;

    const std::optional<QString>& selectedPrinterId() const { return _selectedPrinterId; }
    const std::optional<QString>& selectedRecipeId() const { return _selectedRecipeId; }
    const std::optional<PrintBedPickupHealth>& health() const { return _health; }
    const std::optional<PrintBedPickupRecipesCatalog>& recipesCatalog() const { return _recipesCatalog; }
    const std::optional<PrintBedPickupReadyCheck>& readyCheck() const { return _readyCheck; }
    const std::optional<PointCloudScanResult>& scanResult() const { return _scanResult; }
    const std::optional<PrintBedPickupPoseEstimateResult>& poseEstimate() const { return _poseEstimate; }
    const std::optional<PrintBedPickupPlanResult>& planResult() const { return _planResult; }

    // The view whose overlays this page keeps current (the QML page hands its view over).
    Q_INVOKABLE void attachSceneView(QObject* viewState);

    Q_INVOKABLE void refreshHealth();
    Q_INVOKABLE void refreshCatalogs();
    // Indexes into printerItems / recipeItems.
    Q_INVOKABLE void selectPrinter(int index);
    Q_INVOKABLE void selectRecipe(int index);
    Q_INVOKABLE void checkReady();
    Q_INVOKABLE void markReady();
    Q_INVOKABLE void runOneClickPlanning();
    Q_INVOKABLE void executePlan();

    // The actions as tasks (tests await them).
    QCoro::Task<void> refreshHealthTask();
    QCoro::Task<void> refreshCatalogsTask();
    QCoro::Task<void> selectPrinterTask(std::optional<QString> printerId);
    void selectRecipeId(std::optional<QString> recipeId);
    QCoro::Task<void> checkReadyTask();
    QCoro::Task<void> markReadyTask();
    QCoro::Task<void> oneClickTask();
    QCoro::Task<void> executeTask();

    // PlanExecutionHost
    QObject* aliveToken() override { return this; }
    QString serviceBaseUrl() const override { return _serviceUrl.trimmed(); }
    void setBusyLabel(const QString& label) override;
    void setInfoMessage(const QString& text) override;
    void setErrorMessage(const QString& text) override;
    QCoro::Task<void> runAction(QString busyLabel, std::function<QCoro::Task<void>()> action) override;
    QCoro::Task<void> ensureCaptureRuntimeReady(QString ip, QString serial) override;

signals:
    void changed();
    void overlaysChanged();

private:
    void start();
    void onRobotChanged();
    void onPoseChanged();
    void pushOverlays();
    void clearResults();

    // The steps the buttons and one-click share; each throws its failure.
    QCoro::Task<void> refreshHealthStep();
    QCoro::Task<void> refreshCatalogsStep();
    QCoro::Task<void> checkReadyStep();
    QCoro::Task<void> startScanStep(SelectedRobot robot);
    QCoro::Task<void> estimatePoseStep();
    QCoro::Task<void> planStep(std::optional<Pose> pose);
    std::shared_ptr<PrintBedPickupService> service() const;
    // The text shown when no printer is chosen.
    std::optional<QString> printerBlocker() const;

    const PrintBedPickupPrinterProfile* selectedPrinter() const;
    const PrintBedPickupRecipe* selectedRecipe() const;

    QPointer<ProviderScope> _scope;
    PrintBedPickupScreenOptions _options;
    QString _serviceUrl;
    std::optional<PlanSequenceExecutor> _executor;
    bool _started = false;
    CellSubscription _robotWatch;
    CellSubscription _poseWatch;
    std::optional<SelectedRobot> _robot;
    std::optional<Pose> _pose;
    QPointer<PointCloudSceneViewState> _sceneView;

    std::optional<PrintBedPickupHealth> _health;
    std::optional<PrintBedPickupPrintersCatalog> _printersCatalog;
    std::optional<PrintBedPickupRecipesCatalog> _recipesCatalog;
    std::optional<PrintBedPickupReadyCheck> _readyCheck;
    std::optional<PointCloudScanResult> _scanResult;
    std::optional<PrintBedPickupPoseEstimateResult> _poseEstimate;
    std::optional<PrintBedPickupPlanResult> _planResult;
    std::optional<QString> _selectedPrinterId;
    std::optional<QString> _selectedRecipeId;
    bool _pointerInScene = false;
    // The busy flag and banner texts, and the frame every action runs in.
    PickActionRunner _actions{this, PickActionRunner::OnStart::keepInfo, [this] { emit changed(); },
                              [this] { return serviceBaseUrl(); }};
};
