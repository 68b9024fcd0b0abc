/*
 * Startup runs inside one guarded zone: it registers the QML types and import path, creates the
 * provider scope, loads the main page, then configures and shows the window. The scope has to
 * exist before the load, because objects such as MyAppState read ProviderScope::current() in their
 * constructors.
 */
#include "app_main.h"

#include "main/flat_window_surface.h"
#include "main/software_ripples.h"

#include "platform/host_service_registry.h"
#include "platform/window_control.h"
#include "providers/core/provider_scope.h"
#include "utils/guarded_zone.h"
#include "utils/large_allocations.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

void qml_register_types_Quillmoor();

void runApp(QQmlApplicationEngine& engine, HostServiceRegistry& platform)
{
    large_allocations::returnToSystemWhenFreed();
    guarded_zone::run([&] {
        qml_register_types_Quillmoor();
        engine.addImportPath(QStringLiteral("qrc:/"));
        // Lives for the whole process: the engine owns it and outlives every view.
        new ProviderScope(&platform, &engine);

        engine.load(QUrl(QStringLiteral("qrc:/Quillmoor/main/Main.qml")));
        // The engine's load() returns nothing, so an empty root list is the sign that the page
        // failed.
        if (engine.rootObjects().isEmpty()) {
            guarded_zone::report(QStringLiteral("主界面加载失败"));
            return;
        }
        // A root that is not a window gives null, and both blocks below are then skipped.
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        if (WindowControl* control = platform.windowControl; control && window) {
            control->attach(window);
            control->setPreventClose(true);
            control->setMinimumSize(QSize(1024, 700));
            control->setSize(QSize(1200, 800));
            control->center();
            control->setTitle(QString());
            control->setTitleBarStyle(QStringLiteral("normal"), true);
        }
        if (window) {
            useFlatWindowSurface(*window);
            hideRipplesUnderSoftware(*window);
            window->show();
        }
    });
}
