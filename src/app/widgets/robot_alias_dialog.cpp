/*
 * Shows the naming dialog through the navigator and, once the awaited result arrives, reduces it
 * to an optional name.
 */
#include "robot_alias_dialog.h"

#include "navigation/app_navigator.h"
#include "widgets/standard_dialogs.h"

#include <QUrl>

std::optional<QString> robotAliasDialogResult(const QVariant& result)
{
    // Anything but a string, including an invalid or null variant, counts as a cancel.
    if (!result.isValid() || result.isNull() || result.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    // Blanks alone trim to "", which is still an answer and not a cancel.
    return result.toString().trimmed();
}

QCoro::Task<std::optional<QString>> showRobotAliasDialog(AppNavigator& navigator, QString initialName,
                                                         QString currentDisplayName, QString serial)
{
    QVariantMap properties;
    properties.insert(QStringLiteral("initialName"), initialName);
    properties.insert(QStringLiteral("currentDisplayName"), currentDisplayName);
    properties.insert(QStringLiteral("serial"), serial);
    const QUrl source = dialogUrl(u"RobotAliasDialog");
    const QVariant result = co_await navigator.showDialog(source, properties);
    co_return robotAliasDialogResult(result);
}
