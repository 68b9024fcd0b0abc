#pragma once

#include "platform/host_service_registry.h"
#include "host_translations.h"
#include "register_generated_plugins.h"

#include <QQmlApplicationEngine>

// Application-wide look: style, UI font and the icon font. Needs the application object.
void prepareHostLook();

// The host body: the plug-ins, their registry and the UI engine, torn down engine first.
class HostStartup {
public:
    // Installs Qt's Chinese texts, registers the plug-ins, then runs the entry routine; false
    // when the main view failed.
    bool start();

    // --plugin-dev-root <folder>, read before start().
    void setPluginDevRoot(const QString& folder) { _registry.pluginDevRoot = folder; }

    const HostServiceRegistry& registry() const { return _registry; }
    QQmlApplicationEngine& engine() { return _engine; }

private:
    // Before the engine: it goes after the engine and its windows.
    HostTranslations _translations;
    HostPlugins _plugins;
    HostServiceRegistry _registry;
    QQmlApplicationEngine _engine;
};

// The whole program: application object, look, start-up and the event loop's exit status.
int runHost(int argc, char** argv);
