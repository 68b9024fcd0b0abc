#pragma once

#include "models/camera_connection_mode.h"
#include "providers/app_shell_provider.h"
#include "providers/core/provider_scope.h"

#include <QString>

#include <optional>

// Where a blocker can send the operator; the shell carries the matching command out.
enum class OperationPreflightAction { goConnectionPage, disconnectRobot };

QString operationPreflightActionLabel(OperationPreflightAction action);
AppShellCommand shellCommandFor(OperationPreflightAction action);

// Why a step cannot run now and what to do about it.
struct OperationPreflightBlocker {
    QString title;
    QString message;
    QString suggestion;
    std::optional<OperationPreflightAction> action;
    bool operator==(const OperationPreflightBlocker&) const = default;
};

using PreflightResult = std::optional<OperationPreflightBlocker>;

// Pure checks of facts the caller passes in; they read no cell and send nothing.
class OperationPreflightService {
public:
    PreflightResult checkFeatureEntry(CameraConnectionMode cameraMode, const QString& featureTitle, bool connected,
                                      bool requiresCamera, bool requiresConnection) const;
    PreflightResult checkProgramRun(bool programHasBlocks, bool linkPresent) const;
    PreflightResult checkTeachingStart(bool linkPresent) const;
    PreflightResult checkReplayStart(bool trajectorySelected, bool linkPresent) const;
    PreflightResult checkFirmwareUpgrade(bool connectionActive, bool otaCapable) const;

    bool operator==(const OperationPreflightService&) const = default;
};

inline const auto operationPreflightServiceProvider = stateProvider<OperationPreflightService>(
    QStringLiteral("operationPreflightServiceProvider"), OperationPreflightService{});
