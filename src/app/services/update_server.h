#pragma once

#include <QUrl>

// The maker's update server: one host (set at build time by QUILLMOOR_UPDATE_SERVER) and the
// fixed paths of the three documents the station reads from it.
namespace UpdateServer {
QUrl appManifestUri();
QUrl firmwareManifestUri();
QUrl pluginCatalogUri();
} // namespace UpdateServer
