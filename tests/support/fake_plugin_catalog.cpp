/*
 * Keeps a list of plug-in manifests and serves them as one JSON document from a TLS test server,
 * with each archive on a route of its own. The document is rendered when the list changes, not
 * when it is requested: publish() and withdraw() edit _listed and then call serveDocument(), which
 * replaces the reply on the catalog path. The constructor does the same for the empty list, so
 * that path has an answer before anything is published.
 */
#include "fake_plugin_catalog.h"

#include "models/app_update_manifest.h"
#include "utils/json_write.h"
#include "utils/sha256.h"

namespace {
const QString kCatalogPath = QStringLiteral("/catalog.json");
}  // namespace

FakePluginCatalog::FakePluginCatalog()
{
    serveDocument();
}

bool FakePluginCatalog::start(const QHostAddress& host)
{
    return _server.startTls(host);
}

QUrl FakePluginCatalog::catalogUri() const
{
    return _server.url(kCatalogPath);
}

void FakePluginCatalog::publish(const Package& package)
{
    Json channel = Json::object();
    // The address is fixed into the manifest here, as the server reports it at this moment, so
    // start() belongs before publish().
    channel["url"] = _server.url(package.path).toString().toStdString();
    // A given text is listed unchecked, so a test can publish a digest that does not match the
    // archive.
    const QString digest = package.sha256.value_or(sha256Hex(package.archive));
    if (!digest.isEmpty()) {
        channel["sha256"] = digest.toStdString();
    }
    channel["entry"] = package.entry;
    Json manifest = Json::object();
    manifest["pluginId"] = package.pluginId.toStdString();
    manifest["name"] = package.name.toStdString();
    manifest["version"] = package.version.toStdString();
    manifest["category"] = package.category.toStdString();
    manifest["description"] = "published by the fake catalog";
    manifest["minGuiVersion"] = "1.0.0";
    manifest["platforms"] = Json::object();
    manifest["platforms"][hostPlatformName().toStdString()] = channel;

    // Removing the old entry first keeps one manifest per id and moves a republished plug-in to
    // the end of the list.
    withdraw(package.pluginId);
    _listed.append({package.pluginId, manifest});
    FakeHttpServer::Reply reply;
    reply.body = package.archive;
    reply.contentType = "application/octet-stream";
    _server.route(package.path, reply);
    serveDocument();
}

void FakePluginCatalog::withdraw(const QString& pluginId)
{
    _listed.removeIf([&pluginId](const auto& listed) { return listed.first == pluginId; });
    serveDocument();
}

WorkstationPluginManifest FakePluginCatalog::manifest(const QString& pluginId) const
{
    for (const auto& [id, json] : _listed) {
        if (id == pluginId) {
            return WorkstationPluginManifest::fromJson(json);
        }
    }
    throw std::out_of_range("plug-in not published");
}

Json FakePluginCatalog::document() const
{
    Json plugins = Json::array();
    for (const auto& listed : _listed) {
        plugins.push_back(listed.second);
    }
    Json document = Json::object();
    document["sourceLabel"] = "fake catalog";
    document["plugins"] = plugins;
    return document;
}

void FakePluginCatalog::serveDocument()
{
    FakeHttpServer::Reply reply;
    reply.body = QByteArray::fromStdString(json_write::compact(document()).value_or("{}"));
    _server.route(kCatalogPath, reply);
}
