#include "interactive_control_screen.h"

QString InteractiveControlScreenState::hint() const
{
    return _gizmoMode == QLatin1String("translate") ? QStringLiteral("💡 拖动箭头移动") : QStringLiteral("💡 拖动圆环旋转");
}

void InteractiveControlScreenState::setViewState(Arm3DViewState* state)
{
    if (state == _viewState) {
        return;
    }
    _viewState = state;
    emit viewStateChanged();
}

void InteractiveControlScreenState::selectMode(const QString& mode)
{
    if (mode != QLatin1String("translate") && mode != QLatin1String("rotate")) {
        return;
    }
    if (mode != _gizmoMode) {
        _gizmoMode = mode;
        emit gizmoModeChanged();
    }
    if (_viewState) {
        _viewState->switchMode(mode);
    }
}
