#include "host_startup.h"

#include "font_config_warm_up.h"

#include "main/after_first_frame.h"
#include "main/app_main.h"
#include "main/guarded_application.h"
#include "main/station_fonts.h"
#include "main/scene_graph_choice.h"

#include <QDebug>
#include <QQuickStyle>
#include <QQuickWindow>

#include <malloc.h>

void prepareHostLook()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(interfaceFont());
    loadIconFont();
}

bool HostStartup::start()
{
    // The engine translates Qt's own texts as it creates them: the catalogues come first.
    _translations.install();
    // The entry routine takes the window over through the window-control plug-in, so every
    // plug-in is registered before it runs.
    registerGeneratedPlugins(_registry, _plugins);
    runApp(_engine, _registry);
    if (_engine.rootObjects().isEmpty()) {
        return false;
    }
    // Compiling and building the first view frees several megabytes that the allocator keeps;
    // once the window is on screen they go back to the system.
    if (auto* window = qobject_cast<QQuickWindow*>(_engine.rootObjects().constFirst())) {
        runAfterFirstFrame(*window, _engine, std::chrono::seconds(2), [] { malloc_trim(0); });
    }
    return true;
}

int runHost(int argc, char** argv)
{
    FontConfigWarmUp fontConfig;
    QCoreApplication::setOrganizationName(QStringLiteral("vantor"));
    QCoreApplication::setApplicationName(QStringLiteral("vantor_console"));
    GuardedApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    // Before the first window: a software rasteriser draws the window with the software scene graph.
    chooseSceneGraph();
    // The fonts come next: from here on, fontconfig is Qt's alone.
    fontConfig.wait();
    prepareHostLook();

    HostStartup host;
    // --plugin-dev-root <folder>: the capability centre may install the plug-in in that folder.
    if (const qsizetype i = app.arguments().indexOf(QStringLiteral("--plugin-dev-root"));
        i >= 0 && i + 1 < app.arguments().size()) {
        host.setPluginDevRoot(app.arguments().at(i + 1));
    }
    if (!host.start()) {
        return 1;
    }
    return app.exec();
}
