#pragma once

#include "fake_http_server.h"
#include "models/workstation_plugin_manifest.h"

#include <QHostAddress>

#include <optional>

// A plug-in catalog over TLS (self-signed: trust `certificate()`): the catalog document at
// catalogUri() lists one manifest per published plug-in, for this host's platform, and every
// published package is served at its own path with its SHA-256 in the listing. Tests may still
// script `server()` for failures; queued replies win over the catalog's.
class FakePluginCatalog {
public:
    struct Package {
        QString pluginId = QStringLiteral("p1");
        QString name = QStringLiteral("Plug");
        QString version = QStringLiteral("1.0.0");
        QString category = QStringLiteral("native_helper");
        // Where the archive is served; its suffix decides how the station reads it.
        QString path = QStringLiteral("/packages/p1-1.0.0.tgz");
        QByteArray archive;
        // None: the archive's own digest is listed; an empty text lists none.
        std::optional<QString> sha256;
        Json entry = Json{{"command", "bin/run"}, {"healthUrl", "http://127.0.0.1:1/h"}};
    };

    FakePluginCatalog();

    bool start(const QHostAddress& host);
    QString errorText() const { return _server.errorText(); }
    QSslCertificate certificate() const { return _server.certificate(); }
    QUrl catalogUri() const;
    FakeHttpServer& server() { return _server; }

    // Lists `package` in place of whatever was listed under its plug-in id and serves its archive
    // (an older version's archive stays served at its path).
    void publish(const Package& package);
    void withdraw(const QString& pluginId);
    // The listing as the station reads it.
    WorkstationPluginManifest manifest(const QString& pluginId) const;
    Json document() const;

private:
    void serveDocument();

    FakeHttpServer _server;
    QList<std::pair<QString, Json>> _listed;  // by plug-in id, in publishing order
};
