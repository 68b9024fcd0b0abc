#pragma once

#include "screens/arm_3d_view.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// The interactive tab: the gizmo mode shown by the hint and the buttons, passed on to the
// embedded arm view. Sends nothing itself; the gizmo does.
class InteractiveControlScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(GizmoMode gizmoMode READ gizmoMode NOTIFY gizmoModeChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY gizmoModeChanged)
    Q_PROPERTY(Arm3DViewState* viewState READ viewState WRITE setViewState NOTIFY viewStateChanged)
public:
    // QML reaches enum values only by names that begin with a capital.
    enum class GizmoMode { Translate, Rotate };
    Q_ENUM(GizmoMode)

    explicit InteractiveControlScreenState(QObject* parent = nullptr) : QObject(parent) {}

    GizmoMode gizmoMode() const { return _gizmoMode; }
    QString hint() const;
    Arm3DViewState* viewState() const { return _viewState; }
    void setViewState(Arm3DViewState* state);

    // The view follows once its gizmo exists.
    Q_INVOKABLE void selectMode(GizmoMode mode);

signals:
    void gizmoModeChanged();
    void viewStateChanged();

private:
    GizmoMode _gizmoMode = GizmoMode::Translate;
    QPointer<Arm3DViewState> _viewState;
};
