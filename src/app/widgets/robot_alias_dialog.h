#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <optional>

class AppNavigator;

// Asks the operator for an arm's name. Gives the trimmed name to save, "" to go back to the
// arm's default name, none when cancelled.
QCoro::Task<std::optional<QString>> showRobotAliasDialog(AppNavigator& navigator, QString initialName,
                                                         QString currentDisplayName, QString serial);

// The dialog's result as showRobotAliasDialog gives it.
std::optional<QString> robotAliasDialogResult(const QVariant& result);
