#include "support/plan_run_log.h"

#include <QPointer>

void PlanLogHost::setBusyLabel(const QString& label)
{
    busyLabels.append(label);
    if (onBusyLabel) {
        onBusyLabel(label);
    }
}

QCoro::Task<void> PlanLogHost::runAction(QString label, std::function<QCoro::Task<void>()> action)
{
    if (_busy) {
        co_return;
    }
    QPointer<PlanLogHost> self(this);
    _busy = true;
    busyLabels.append(label);
    error.clear();
    QString failure;
    try {
        co_await action();
    } catch (const PlanRunClosed&) {
        co_return;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        error = failure;
    }
    _busy = false;
}

PlanRunLog::PlanRunLog(FakeArm& arm, FakeHttpServer& workstation, QObject* parent)
    : QObject(parent), _workstation(workstation)
{
    connect(&arm, &FakeArm::commandReceived, this, [this](const Json& command) {
        takeRequests();
        _lines.append(QStringLiteral("command ") + QString::fromStdString(command.dump()));
    });
}

QStringList PlanRunLog::lines()
{
    takeRequests();
    return _lines;
}

void PlanRunLog::takeRequests()
{
    const QList<FakeHttpServer::Request>& requests = _workstation.requests();
    for (; _requestsSeen < requests.size(); ++_requestsSeen) {
        const FakeHttpServer::Request& request = requests[_requestsSeen];
        _lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path + QLatin1Char(' ')
                      + QString::fromUtf8(request.body));
    }
}
