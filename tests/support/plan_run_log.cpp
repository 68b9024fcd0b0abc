/*
 * Records a plan run from two sides: a host that keeps the texts it is given, and a log that
 * merges arm commands and workstation requests into one list. Commands arrive by signal, but
 * requests are polled from the workstation's own list, so each command first pulls in the requests
 * made before it.
 */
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
    // An action started while another runs is dropped without a trace: its label is not recorded
    // and the error text stays.
    if (_busy) {
        co_return;
    }
    // The host may be destroyed while the action is suspended, so no member may be touched after
    // the await until this pointer is checked.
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
    // Written only on failure, so an error the action set itself through setErrorMessage survives.
    if (!failure.isEmpty()) {
        error = failure;
    }
    _busy = false;
}

PlanRunLog::PlanRunLog(FakeArm& arm, FakeHttpServer& workstation, QObject* parent)
    : QObject(parent), _workstation(workstation), _requestsSeen(workstation.requests().size())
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

QStringList PlanRunLog::jsonLines()
{
    QStringList out;
    const QString commandPrefix = QStringLiteral("command ");
    for (const QString& line : lines()) {
        if (line.startsWith(commandPrefix)) {
            out << line.mid(commandPrefix.size());
            continue;
        }
        // Finds the second space. In "POST /a {}" the first is at 4 and the search from 5 stops at
        // 7, leaving "POST /a" and "{}".
        const qsizetype pathEnd = line.indexOf(QLatin1Char(' '), line.indexOf(QLatin1Char(' ')) + 1);
        const QString head = pathEnd < 0 ? line : line.left(pathEnd);
        const QByteArray body = pathEnd < 0 ? QByteArray() : line.mid(pathEnd + 1).toUtf8();
        Json entry = Json::object();
        entry["request"] = head.toStdString();
        entry["body"] = body.isEmpty() ? Json(nullptr) : Json::parse(body.toStdString(), nullptr, false);
        out << QString::fromStdString(entry.dump());
    }
    return out;
}

void PlanRunLog::takeRequests()
{
    const QList<FakeHttpServer::Request>& requests = _workstation.requests();
    // The index is kept between calls, so each request is logged once; this relies on the
    // workstation's list only growing.
    for (; _requestsSeen < requests.size(); ++_requestsSeen) {
        const FakeHttpServer::Request& request = requests[_requestsSeen];
        _lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path + QLatin1Char(' ')
                      + QString::fromUtf8(request.body));
    }
}
