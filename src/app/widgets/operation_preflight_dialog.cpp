/*
 * Backs the dialog that explains why an operation is blocked and can pass its suggested action to
 * the shell as a command through the provider scope.
 */
#include "operation_preflight_dialog.h"

#include "navigation/app_navigator.h"
#include "widgets/standard_dialogs.h"


OperationPreflightDialogState::OperationPreflightDialogState(OperationPreflightBlocker blocker, ProviderScope* scope,
                                                             QObject* parent)
    : QObject(parent), _blocker(std::move(blocker)), _scope(scope)
{
}

QString OperationPreflightDialogState::actionLabel() const
{
    return _blocker.action ? operationPreflightActionLabel(*_blocker.action) : QString();
}

void OperationPreflightDialogState::runAction()
{
    // Without an action, or once the scope is gone, the button still closes the dialog.
    if (_blocker.action && _scope) {
        _scope->set(appShellCommandProvider, std::optional(shellCommandFor(*_blocker.action)));
    }
    dismiss();
}

void OperationPreflightDialogState::dismiss()
{
    // The handle is null before setHandle and after the dialog is deleted, so a late call does
    // nothing.
    if (_handle) {
        _handle->close();
    }
}

QCoro::Task<void> showOperationPreflightDialog(AppNavigator& navigator, ProviderScope& scope,
                                               OperationPreflightBlocker blocker)
{
    // Created without a parent, since the handle that will own it needs the state first.
    auto* state = new OperationPreflightDialogState(std::move(blocker), &scope);
    QPointer<DialogHandle> handle = navigator.openDialog(
        dialogUrl(u"OperationPreflightDialog"),
        {{QStringLiteral("state"), QVariant::fromValue(static_cast<QObject*>(state))}});
    // The handle owns the state: both go when the dialog has closed.
    state->setParent(handle);
    state->setHandle(handle);
    co_await AppNavigator::waitForClose(handle);
}
