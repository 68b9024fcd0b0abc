#pragma once

#include "communication/robot_communicator.h"
#include "providers/core/provider_scope.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class AppNavigator;

// Says once that the arm ended the working link: a notice naming the arm and a log line with
// the cause. A link this side closes (the disconnect, the exit, the next connect) is no loss,
// and neither is one the arm ends while `quiet` holds (the disconnect's shutdown).
class LinkLossNotice : public QObject {
    Q_OBJECT
public:
    LinkLossNotice(ProviderScope& scope, AppNavigator& navigator, std::function<bool()> quiet,
                   QObject* parent = nullptr);

    // The notice for a lost link to the arm shown as `name`.
    static QString noticeText(const QString& name);

private:
    void follow();
    void onClosed(const RobotCommunicator* link);

    QPointer<ProviderScope> _scope;
    QPointer<AppNavigator> _navigator;
    std::function<bool()> _quiet;
    CellSubscription _linkWatch;
    std::weak_ptr<RobotCommunicator> _followed;
    QMetaObject::Connection _closed;
};
