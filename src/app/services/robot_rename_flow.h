#pragma once

#include "services/robot_connect_flow.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class ProviderScope;

// The arm to name, as its card shows it.
struct RenameTarget {
    QString serial;
    QStringList addresses;
    // What the alias dialog shows as the current name.
    QString displayName;
    // The announced host name ("" when none): names the arm in the address choice.
    QString hostName;
};

// Naming an arm: the address to sync over, the alias dialog, the stored alias and the sync of
// the name over the control link, ending in one notice that says how it went.
class RobotRenameFlow : public QObject {
    Q_OBJECT
public:
    RobotRenameFlow(ProviderScope& scope, ConnectUi& ui, QObject* parent = nullptr);

    // Asks the operator for the name: the trimmed name, "" for the arm's default name, none
    // when cancelled (the alias dialog).
    std::function<QCoro::Task<std::optional<QString>>(QString alias, QString displayName, QString serial)> askName;
    // Runs after the arm acknowledged the new name (the page restarts its browse).
    std::function<void()> onSynced;

    QCoro::Task<void> rename(RenameTarget target);

private:
    QPointer<ProviderScope> _scope;
    ConnectUi& _ui;
};
