/*
 * Turns a dialog's bare name into its QML resource address and registers the confirm and progress
 * dialogs with the navigator.
 */
#include "standard_dialogs.h"

#include "navigation/app_navigator.h"

QUrl dialogUrl(QStringView name)
{
    return QUrl(QStringLiteral("qrc:/Quillmoor/widgets/%1.qml").arg(name));
}

void installStandardDialogs(AppNavigator& navigator)
{
    navigator.setDialogSource(DialogPurpose::confirm, dialogUrl(u"ConfirmDialog"));
    navigator.setDialogSource(DialogPurpose::progress, dialogUrl(u"ProgressDialog"));
}
