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
    Q_PROPERTY(QString gizmoMode READ gizmoMode NOTIFY gizmoModeChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY gizmoModeChanged)
    Q_PROPERTY(Arm3DViewState* viewState READ viewState WRITE setViewState NOTIFY viewStateChanged)
public:
    explicit InteractiveControlScreenState(QObject* parent = nullptr) : QObject(parent) {}

    QString gizmoMode() const { return _gizmoMode; }
    QString hint() const;
    Arm3DViewState* viewState() const { return _viewState; }
    void setViewState(Arm3DViewState* state);

    // "translate" or "rotate"; the view follows once its gizmo exists.
    Q_INVOKABLE void selectMode(const QString& mode);

signals:
    void gizmoModeChanged();
    void viewStateChanged();

private:
    QString _gizmoMode = QStringLiteral("translate");
    QPointer<Arm3DViewState> _viewState;
};
