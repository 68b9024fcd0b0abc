/*
 * Declares the object a QML page binds to for calibrating one arm. Most properties are computed on
 * demand from _state, a copy of the controller's value, and are announced together by changed();
 * frame, brightness and loop properties use previewChanged() instead. QML calls pageShown() to
 * start the calibration and the other invokable methods for user actions. The arm and camera mode
 * are set in the constructor and stay fixed, which is why bodyState and serial can be constant
 * properties.
 */
#pragma once

#include "models/camera_connection_mode.h"
#include "navigation/app_navigator.h"
#include "providers/core/provider_scope.h"
#include "providers/hand_eye_calibration_controller.h"

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

// The hand-eye calibration page's state: the arm it opened for, the controller of that arm, the
// page's own 33 ms preview loop on the calibration runtime, the texts of every section, and the
// exit flow. Leaving the page in any other way starts the controller's shutdown.
class HandEyeCalibrationScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppNavigator* navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
    // 0: no arm, 1: the arm has no camera, 2: the calibration.
    Q_PROPERTY(int bodyState READ bodyState CONSTANT)
    Q_PROPERTY(QString serial READ serial CONSTANT)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(bool showSerialChip READ showSerialChip NOTIFY changed)
    Q_PROPERTY(int phase READ phase NOTIFY changed)
    Q_PROPERTY(QString phaseLabel READ phaseLabel NOTIFY changed)
    Q_PROPERTY(QColor phaseColor READ phaseColor NOTIFY changed)
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    Q_PROPERTY(int acceptedCount READ acceptedCount NOTIFY changed)
    Q_PROPERTY(int rejectedCount READ rejectedCount NOTIFY changed)
    Q_PROPERTY(QString feedbackMessage READ feedbackMessage NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool prepared READ prepared NOTIFY changed)
    Q_PROPERTY(QVariantList cameraItems READ cameraItems NOTIFY changed)
    Q_PROPERTY(QVariantList profileItems READ profileItems NOTIFY changed)
    Q_PROPERTY(QVariantList boardItems READ boardItems NOTIFY changed)
    Q_PROPERTY(int cameraIndex READ cameraIndex NOTIFY changed)
    Q_PROPERTY(int profileIndex READ profileIndex NOTIFY changed)
    Q_PROPERTY(int boardIndex READ boardIndex NOTIFY changed)
    Q_PROPERTY(QString configHint READ configHint NOTIFY changed)
    Q_PROPERTY(bool canStartSession READ canStartSession NOTIFY changed)
    Q_PROPERTY(bool canRestart READ canRestart NOTIFY changed)
    Q_PROPERTY(QVariantList sampleCards READ sampleCards NOTIFY changed)
    Q_PROPERTY(bool canSolve READ canSolve NOTIFY changed)
    Q_PROPERTY(bool canApply READ canApply NOTIFY changed)
    Q_PROPERTY(bool canRollback READ canRollback NOTIFY changed)
    Q_PROPERTY(QVariantList resultLines READ resultLines NOTIFY changed)
    Q_PROPERTY(QString matrixText READ matrixText NOTIFY changed)
    Q_PROPERTY(bool exiting READ exiting NOTIFY changed)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY changed)
    Q_PROPERTY(QString hintText READ hintText NOTIFY changed)
    Q_PROPERTY(QVariantList metricChips READ metricChips NOTIFY changed)
    Q_PROPERTY(QByteArray frameBytes READ frameBytes NOTIFY previewChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY previewChanged)
    Q_PROPERTY(bool fetchInFlight READ fetchInFlight NOTIFY previewChanged)
    Q_PROPERTY(int brightnessStep READ brightnessStep WRITE setBrightnessStep NOTIFY previewChanged)
    Q_PROPERTY(double brightness READ brightness NOTIFY previewChanged)
    Q_PROPERTY(QString brightnessText READ brightnessText NOTIFY previewChanged)
    Q_PROPERTY(bool previewLoopRunning READ previewLoopRunning NOTIFY previewChanged)
public:
    // Uses ProviderScope::current(): reads the selected arm once and starts the preview loop.
    explicit HandEyeCalibrationScreenState(QObject* parent = nullptr);
    // Starts the controller's shutdown unless the exit flow completed it.
    ~HandEyeCalibrationScreenState() override;

    AppNavigator* navigator() const { return _navigator; }
    void setNavigator(AppNavigator* navigator);

    // Depends only on _target and _cameraMode, which don't change after construction, so QML needs
    // no change signal for it.
    int bodyState() const;
    QString serial() const { return _target ? _target->serial : QString(); }
    QString displayName() const { return _displayName; }
    // Hides the chip when the display name is already the serial, which would otherwise appear
    // twice.
    bool showSerialChip() const { return _target && _displayName != _target->serial; }
    // Passed to QML as a plain number, so page code that compares phases depends on the order of
    // the enumerators.
    int phase() const { return int(_state.phase); }
    QString phaseLabel() const { return phaseLabelOf(_state); }
    QColor phaseColor() const;
    bool hasSession() const { return _state.session.has_value(); }
    bool hasResult() const { return _state.result.has_value(); }
    // Both counters come from the session and read 0 when there is none; an actual count of zero
    // looks the same, so use hasSession() to tell them apart.
    int acceptedCount() const { return _state.session ? _state.session->acceptedSamples : 0; }
    int rejectedCount() const { return _state.session ? _state.session->rejectedSamples : 0; }
    QString feedbackMessage() const { return _state.feedbackMessage.value_or(QString()); }
    QString errorMessage() const { return _state.errorMessage.value_or(QString()); }
    bool prepared() const;
    QVariantList cameraItems() const;
    QVariantList profileItems() const;
    QVariantList boardItems() const;
    int cameraIndex() const;
    int profileIndex() const;
    int boardIndex() const;
    QString configHint() const;
    bool canStartSession() const;
    bool canRestart() const { return _state.canRestartCalibration(); }
    QVariantList sampleCards() const;
    bool canSolve() const;
    bool canApply() const;
    bool canRollback() const;
    QVariantList resultLines() const;
    QString matrixText() const;
    bool exiting() const { return _exiting; }
    QString placeholderText() const { return placeholderOf(_state.phase); }
    QString hintText() const;
    QVariantList metricChips() const;
    // Empty until the first frame arrives; afterwards it holds the latest good frame, even when
    // later fetches fail.
    QByteArray frameBytes() const { return _latestFrame.value_or(QByteArray()); }
    bool hasFrame() const { return _hasFrame; }
    bool fetchInFlight() const { return _fetchInFlight; }
    int brightnessStep() const { return _brightnessStep; }
    void setBrightnessStep(int step);
    // From the slider's whole step: 0.55 + k * 0.05 would drift.
    double brightness() const { return (55 + 5 * _brightnessStep) / 100.0; }
    // Built from the same whole-number formula as brightness(), so text and value agree: step 4
    // gives 75% and 0.75.
    QString brightnessText() const { return QString::number(55 + 5 * _brightnessStep) + QLatin1Char('%'); }
    bool previewLoopRunning() const { return _previewTimer.isActive(); }

    // Null when the page opened without a usable arm. The page doesn't own the object, so callers
    // shouldn't keep the pointer.
    HandEyeCalibrationController* controller() const { return _controller; }

    // The page's first frame is on screen: the calibration starts.
    Q_INVOKABLE void pageShown();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void selectCamera(int index);
    Q_INVOKABLE void selectProfile(int index);
    Q_INVOKABLE void selectBoard(int index);
    Q_INVOKABLE void startSession();
    Q_INVOKABLE void solve();
    Q_INVOKABLE void applyResult();
    Q_INVOKABLE void rollbackResult();
    Q_INVOKABLE void restartCalibration();
    Q_INVOKABLE void exitCalibration();
    // Step 9 is the upper limit, 100 percent, and also the initial value.
    Q_INVOKABLE void resetBrightness() { setBrightnessStep(9); }

    // Static, like the other text helpers below, so the texts can be worked out without a page or
    // a controller.
    static QString phaseLabelOf(const HandEyeCalibrationViewState& state);
    static QString placeholderOf(CalibrationUiPhase phase);
    // Rows of six-decimal values padded to twelve characters, one blank between them.
    static QString formatMatrix(const Matrix4x4& matrix);
    static QString profileLabel(const CalibrationProfile& profile, int index);
    static QString boardLabel(const CalibrationBoardPreset& board, int index);

signals:
    void navigatorChanged();
    // Covers everything derived from _state, plus the display name and the exiting flag. Emitting
    // it makes QML read all those properties again, so it is kept out of the frame path.
    void changed();
    // Separate from changed() because it can fire with each preview frame, and the lists and texts
    // need not be rebuilt at that rate.
    void previewChanged();

private:
    void rebuild();
    void onRobotChanged();
    void startPreviewLoop();
    void tickPreviewFrame();
    QCoro::Task<void> runExit();
    template <class F>
    void run(F operation);

    QPointer<ProviderScope> _scope;
    QPointer<AppNavigator> _navigator;
    // Shared ownership: a running fetch holds its own copy and can finish after the page is gone.
    std::shared_ptr<HandEyeCalibrationService> _previewService;
    // Set only when the selected arm had both an address and a serial; the controller exists only
    // together with it.
    std::optional<CalibrationTarget> _target;
    // Weak pointer to an object that lives in the scope's cell. _controllerWatch keeps that cell
    // in use, so releasing the watch can end the controller's life.
    QPointer<HandEyeCalibrationController> _controller;
    CameraConnectionMode _cameraMode = CameraConnectionMode::autoDetect;
    // Empty when the arm record has no name or only blanks; one of the inputs to _displayName.
    std::optional<QString> _remoteDisplayName;
    QString _displayName;
    // Copy of the controller's value, replaced as a whole in rebuild(). Changing it here would not
    // reach the controller.
    HandEyeCalibrationViewState _state;
    CellSubscription _controllerWatch;
    CellSubscription _robotWatch;
    CellSubscription _aliasWatch;
    QTimer _previewTimer;
    std::optional<QByteArray> _latestFrame;
    // True from the start of a fetch until its result is handled, including a failed one; leaving
    // it set would stop the preview for good.
    bool _fetchInFlight = false;
    // Turns true with the first frame and is not reset, so it separates "nothing received yet"
    // from a later failure.
    bool _hasFrame = false;
    bool _exiting = false;
    // Set only after shutdown and recovery both succeeded; it tells the destructor that no
    // shutdown is left to start.
    bool _exitCompleted = false;
    // Makes pageShown() work once per page object.
    bool _initializeRequested = false;
    // Whole slider step from 0 to 9, each worth five percent above a base of 55.
    int _brightnessStep = 9;
    // Supplies the preview timer's period; replaced by the provider's value before the loop
    // starts.
    HandEyeCalibrationTimings _timings;
};
