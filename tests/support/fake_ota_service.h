#pragma once

#include "fake_http_server.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class Sha256;

// A stand-in for the arm's firmware-update service (HTTP, 8890). It keeps the arm's state:
// idle → uploaded (the package part is hashed as it streams, never held whole) → applying for
// `applyingPolls` status polls → unreachable (replies cut short) for `downPolls` polls → the final
// state. After "success" the arm runs the target version.
class FakeOtaService : public QObject {
    Q_OBJECT
public:
    struct Script {
        QString swVersion = QStringLiteral("1.0.0");
        QString bootstrapVersion = QStringLiteral("1.0.0");
        int applyingPolls = 1;
        int downPolls = 0;
        QString finalState = QStringLiteral("success");  // or "failed", "rolled_back"
        std::optional<QString> finalError;
        // Refusal reasons by step: "preflight", "upload", "apply".
        QHash<QString, QString> refusals;
    };
    // What the last upload carried.
    struct Upload {
        QList<QByteArray> partHeads;                    // each part's header block, in order
        QList<std::pair<QByteArray, QByteArray>> fields;  // text fields in order
        QByteArray packageHead;
        qint64 packageBytes = 0;
        QString packageSha256;
        qint64 peakBufferedBytes = 0;  // the most the parser ever held at once
        bool complete = false;
    };

    explicit FakeOtaService(QObject* parent = nullptr);
    ~FakeOtaService() override;

    bool start(const QHostAddress& host, quint16 port = 8890);
    FakeHttpServer& server() { return _server; }
    Script& script() { return _script; }

    QString state() const { return _state; }
    QString currentVersion() const { return _currentVersion; }
    const Upload& lastUpload() const { return _upload; }
    int statusPolls() const { return _statusPolls; }

signals:
    // The arm finished an upgrade and now runs `version` (a real arm re-announces itself).
    void upgraded(const QString& version);

private:
    struct Multipart;
    FakeHttpServer::Reply info() const;
    FakeHttpServer::Reply status();
    FakeHttpServer::Reply preflight(const FakeHttpServer::Request& request);
    FakeHttpServer::Reply apply(const FakeHttpServer::Request& request);
    FakeHttpServer::Reply uploaded();
    FakeHttpServer::Reply refusal(const QString& step) const;

    FakeHttpServer _server;
    Script _script;
    QString _state = QStringLiteral("idle");
    QString _currentVersion;
    QString _targetVersion;
    int _phasePolls = 0;
    int _statusPolls = 0;
    Upload _upload;
    std::unique_ptr<Multipart> _multipart;
};
