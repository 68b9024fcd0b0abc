#pragma once

#include "providers/workstation_plugin_provider.h"

#include <QDir>

// Points the plug-in services of `scope` at `root` (a temporary folder) before their first
// use: the catalog comes from the local-development fallback without touching the network,
// installs go under root/.vantorarm, and the GUI version is `guiVersion`.
inline void usePluginServicesIn(ProviderScope& scope, const QString& root, const QString& guiVersion = "1.0.0")
{
    WorkstationPluginCatalogService::Options catalog;
    catalog.catalogUri = QUrl(QStringLiteral("http://127.0.0.1:9/catalog.json"));  // not https: never fetched
    catalog.workingDirectory = root;
    scope.set(workstationPluginCatalogOptionsProvider, std::optional(catalog));
    WorkstationPluginManagerService::Options manager;
    manager.rootDir = QDir(root).filePath(QStringLiteral(".vantorarm"));
    manager.guiVersion = [guiVersion] { return guiVersion; };
    scope.set(workstationPluginManagerOptionsProvider, std::optional(manager));
}
