#pragma once

#include "communication/http_exchange.h"
#include "models/app_update_manifest.h"
#include "models/installed_workstation_plugin_record.h"
#include "models/workstation_plugin_manifest.h"

#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// Fetches the plug-in catalog from the maker's update server; when that fails for any reason
// it builds the one-entry local-development catalog instead.
class WorkstationPluginCatalogService {
public:
    struct Options {
        QUrl catalogUri = defaultCatalogUri();
        std::chrono::milliseconds timeout{8000};  // the whole exchange
        qint64 maxBodyBytes = 1 << 20;
        QList<QSslCertificate> extraCaCertificates;
        // Where the repository-root search starts; empty: the current working folder.
        QString workingDirectory;
        // The folder named by --plugin-dev-root. Only then is the local-development package
        // offered for this platform (and taken from that folder): otherwise code from
        // whatever folder the station was started in would be installable without anyone
        // choosing it.
        QString devPackageDirectory;
        QString platform = hostPlatformName();
    };

    WorkstationPluginCatalogService();
    explicit WorkstationPluginCatalogService(Options options);

    // Never fails because of the network or the server's reply.
    QCoro::Task<WorkstationPluginCatalog> fetchCatalog();

    // The local-development catalog (built from code).
    WorkstationPluginCatalog localDevelopmentCatalog() const;
    // The repository root as the local-development catalog finds it; none when not found.
    std::optional<QString> findRepositoryRoot() const;

    static QUrl defaultCatalogUri();
    const Options& options() const { return _options; }

private:
    QString workingDirectory() const;

    Options _options;
    // A catalog on HTTPS may move to another HTTPS host, never to plain HTTP.
    HttpExchange _http{nullptr, HttpRedirects::httpsOnly};
};

// A reply body as text by its declared charset; JSON without one is UTF-8, anything else
// without one Latin-1. None when the charset is unknown or the bytes do not decode.
std::optional<QString> decodeReplyText(const HttpResponse& response);
