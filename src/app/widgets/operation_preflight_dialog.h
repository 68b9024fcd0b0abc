#pragma once

#include "services/operation_preflight_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AppNavigator;
class DialogHandle;

// What the blocker dialog shows and does; the view only binds to it.
class OperationPreflightDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by showOperationPreflightDialog")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString suggestion READ suggestion CONSTANT)
    Q_PROPERTY(QString actionLabel READ actionLabel CONSTANT)
public:
    OperationPreflightDialogState(OperationPreflightBlocker blocker, ProviderScope* scope, QObject* parent = nullptr);

    QString title() const { return _blocker.title; }
    QString message() const { return _blocker.message; }
    QString suggestion() const { return _blocker.suggestion; }
    // Empty when the blocker has no action (the view then shows "知道了" only).
    QString actionLabel() const;

    void setHandle(DialogHandle* handle) { _handle = handle; }

    // The action button: posts the shell command first, then closes the dialog.
    Q_INVOKABLE void runAction();
    // "知道了": closes the dialog only.
    Q_INVOKABLE void dismiss();

private:
    OperationPreflightBlocker _blocker;
    QPointer<ProviderScope> _scope;
    QPointer<DialogHandle> _handle;
};

// Shows a blocker and ends when its dialog has closed.
QCoro::Task<void> showOperationPreflightDialog(AppNavigator& navigator, ProviderScope& scope,
                                               OperationPreflightBlocker blocker);
