/*
 * Builds the three document addresses by setting a fixed absolute path on one shared server
 * address, which the build can override.
 */
#include "update_server.h"

#include <QString>

#ifndef QUILLMOOR_UPDATE_SERVER
#define QUILLMOOR_UPDATE_SERVER "https://updates.quillmoor.invalid"
#endif

namespace {
QUrl documentUri(const QString& path)
{
    // QStringLiteral takes a string literal, so the macro must expand to a quoted string.
    QUrl url(QStringLiteral(QUILLMOOR_UPDATE_SERVER));
    url.setPath(path);
    return url;
}
} // namespace

namespace UpdateServer {
QUrl appManifestUri()
{
    return documentUri(QStringLiteral("/gui-ota/current/manifest.json"));
}

QUrl firmwareManifestUri()
{
    return documentUri(QStringLiteral("/hardware-ota/current/manifest.json"));
}

QUrl pluginCatalogUri()
{
    return documentUri(QStringLiteral("/workstation-plugins/current/catalog.json"));
}
} // namespace UpdateServer
