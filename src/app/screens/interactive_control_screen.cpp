/*
 * Keeps the chosen gizmo mode for the hint and forwards it to the arm view as a text command.
 */
#include "interactive_control_screen.h"

QString InteractiveControlScreenState::hint() const
{
    return _gizmoMode == GizmoMode::Translate ? QStringLiteral("💡 拖动箭头移动") : QStringLiteral("💡 拖动圆环旋转");
}

void InteractiveControlScreenState::setViewState(Arm3DViewState* state)
{
    if (state == _viewState) {
        return;
    }
    _viewState = state;
    emit viewStateChanged();
}

void InteractiveControlScreenState::selectMode(GizmoMode mode)
{
    if (mode != GizmoMode::Translate && mode != GizmoMode::Rotate) {
        return;
    }
    if (mode != _gizmoMode) {
        _gizmoMode = mode;
        emit gizmoModeChanged();
    }
    // Runs even when the mode is unchanged, so choosing it again still brings the view into line.
    if (_viewState) {
        _viewState->switchMode(mode == GizmoMode::Translate ? QStringLiteral("translate") : QStringLiteral("rotate"));
    }
}
