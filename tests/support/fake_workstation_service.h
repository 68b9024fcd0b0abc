#pragma once

#include "fake_http_server.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// A workstation service on FakeHttpServer: every endpoint of the three clients answers with its
// fixture (tests/support/workstation_fixtures/), with session ids that follow the requests,
// real PLY files for the scene, clusters and aligned model, JPEG capture thumbnails and plans
// whose key poses point the tool straight down inside the arm's workspace. A printer's check-ready
// answers ready only after a mark-ready for it. A plan fault spoils
// the selected candidate the way a faulty planner would. Tests may still enqueue their own
// replies on any path; those win over the fake's.
class FakeWorkstationService : public QObject {
    Q_OBJECT
public:
    enum class PlanFault { none, text, nan, ikFalse, far, skew };
    // "none", "text", "nan", "ik-false", "far", "skew".
    static std::optional<PlanFault> planFaultFromName(const QString& name);

    explicit FakeWorkstationService(QObject* parent = nullptr);

    bool start(const QHostAddress& host, quint16 port = 0);
    QString errorText() const { return _error; }
    // "http://host:port", without a trailing "/".
    QString baseUrl() const;
    FakeHttpServer& server() { return _server; }

    // Points of the reconstructed scene (written at start).
    void setScenePoints(int count) { _scenePoints = count; }
    void setPlanFault(PlanFault fault) { _planFault = fault; }

    // The fixture each path answers with, by path.
    static const QList<std::pair<QString, QString>>& fixtureRoutes();

private:
    void onRequest(const FakeHttpServer::Request& request);
    void answerJson(const QString& path, const Json& body);
    Json withFiles(Json body) const;
    Json spoiled(Json candidate) const;
    bool writeFiles();

    FakeHttpServer _server;
    QTemporaryDir _files;
    QString _error;
    int _scenePoints = 2000;
    PlanFault _planFault = PlanFault::none;
    int _sessions = 0;
    // Printers a mark-ready was received for; check-ready answers ready only for these.
    QSet<QString> _markedReady;
};
