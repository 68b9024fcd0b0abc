#pragma once

#include "services/plan_execution_host.h"
#include "support/fake_arm.h"
#include "support/fake_http_server.h"

#include <QObject>
#include <QStringList>

#include <functional>

// A page for a plan run outside the shell: it keeps the texts the executor sets and runs one
// action at a time.
class PlanLogHost : public QObject, public PlanExecutionHost {
public:
    QString baseUrl;
    QString info;
    QString error;
    QStringList busyLabels;
    std::function<void(const QString&)> onBusyLabel;

    QObject* aliveToken() override { return this; }
    QString serviceBaseUrl() const override { return baseUrl; }
    void setBusyLabel(const QString& label) override;
    void setInfoMessage(const QString& text) override { info = text; }
    void setErrorMessage(const QString& text) override { error = text; }
    QCoro::Task<void> runAction(QString label, std::function<QCoro::Task<void>()> action) override;
    QCoro::Task<void> ensureCaptureRuntimeReady(QString, QString) override { co_return; }

private:
    bool _busy = false;
};

// What a plan run sends, one line each, in the order it went out: "POST <path> <body>" for the
// workstation requests and "command <json>" for every command the arm received. Requests made
// before the log began are left out.
class PlanRunLog : public QObject {
public:
    PlanRunLog(FakeArm& arm, FakeHttpServer& workstation, QObject* parent = nullptr);

    // Requests not yet logged are taken in before each command and by this call.
    QStringList lines();
    // The same as one JSON text a line: a command as the arm received it, a request as
    // {"request": "<method> <path>", "body": <body>}.
    QStringList jsonLines();

private:
    void takeRequests();

    FakeHttpServer& _workstation;
    qsizetype _requestsSeen;
    QStringList _lines;
};
