// plugin-center-shot: the capability centre against a fake catalog over TLS (its certificate
// trusted by the station's services) that publishes the sample plug-in (tools/fake_plugin) as a
// package, stepped through install, start (with the function centre's chip), update to a newer
// published version, rollback and uninstall; each stage is saved as a PNG. Run under xvfb; not a
// test.
//   plugin-center-shot <fake_plugin program> <output folder>
#include "main/scene_graph_choice.h"
#include "main/station_fonts.h"
#include "providers/core/provider_scope.h"
#include "providers/workstation_plugin_provider.h"
#include "screens/workstation_plugin_center_screen.h"
#include "support/fake_plugin_catalog.h"
#include "support/plugin_archive_builder.h"
#include "support/plugin_services.h"
#include "utils/guarded_zone.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>

void qml_register_types_Quillmoor();

namespace {
// One window holds both screens and its `functions` property decides which is visible. run() flips
// that property from C++, so the name must be the same in both places.
const QByteArray document = "import QtQuick\n"
                            "import Quillmoor\n"
                            "Window { id: shown; width: 1200; height: 800; visible: true; color: \"#0F172A\"; property bool functions: false;"
                            " WorkstationPluginCenterScreen { anchors.fill: parent; visible: !shown.functions }"
                            " FunctionPanelScreen { anchors.fill: parent; visible: shown.functions } }\n";

// Shared by the catalog entry, the plugin.json inside the archive and every manager call in run(),
// so that all of them mean the same plug-in.
const QString pluginId = QStringLiteral("workstation-core");

// The sample plug-in as a package of `version`: plugin.json running fake_plugin.
FakePluginCatalog::Package samplePackage(const QString& program, const QString& version)
{
    // The version goes into the path, the archive and the text the program is told to say. For
    // 1.1.0 the path is /packages/workstation-core-1.1.0.tgz, so two published versions never
    // share one.
    FakePluginCatalog::Package package;
    package.pluginId = pluginId;
    package.name = QStringLiteral("工作站核心服务");
    package.version = version;
    package.category = QStringLiteral("core_workstation");
    package.path = QStringLiteral("/packages/workstation-core-%1.tgz").arg(version);
    package.entry = Json{{"command", program.toStdString()},
                         {"args", {"--port", "8960", "--say", ("sample plug-in " + version).toStdString()}},
                         {"healthUrl", "http://127.0.0.1:8960/health"},
                         {"workingDirectory", "${bundleRoot}"}};
    // Reuses the entry given to the catalog, so the packed description and the published one
    // cannot differ.
    const Json pluginJson{{"pluginId", pluginId.toStdString()}, {"version", version.toStdString()},
                          {"entry", package.entry}};
    package.archive = PluginArchiveBuilder()
                          .file(QStringLiteral("plugin.json"), QByteArray::fromStdString(pluginJson.dump()))
                          .file(QStringLiteral("README.txt"), "sample plug-in " + version.toUtf8())
                          .build();
    return package;
}

// Waits until the manager is neither loading nor has a plug-in being installed, started or
// uninstalled. It gives up silently after 200 rounds of 100 ms, about 20 s, and the caller then
// goes on as if idle.
QCoro::Task<void> waitIdle(ProviderScope& scope)
{
    using namespace std::chrono_literals;
    for (int i = 0; i < 200; ++i) {
        // Sleeps before the first look, so an operation started just before has time to show in
        // the state.
        co_await QCoro::sleepFor(100ms);
        // Read again each round, after the sleep, so no reference to the state is held across a
        // wait.
        const auto& state = scope.read(workstationPluginManagerProvider);
        bool busy = state.isLoading;
        for (const auto& view : state.plugins) {
            busy = busy || view.status == WorkstationPluginRuntimeStatus::installing ||
                   view.status == WorkstationPluginRuntimeStatus::starting ||
                   view.status == WorkstationPluginRuntimeStatus::uninstalling;
        }
        if (!busy) {
            co_return;
        }
    }
}

QCoro::Task<void> run(ProviderScope& scope, QQuickWindow* window, FakePluginCatalog& catalog, QString program,
                      QString out)
{
    using namespace std::chrono_literals;
    // One notifier serves all the steps. Their order matters, as each step works on what the one
    // before it left installed.
    auto& notifier = scope.get(workstationPluginManagerProvider);
    auto shot = [window, out](const char* name) {
        window->grabWindow().save(QDir(out).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
    };
    co_await waitIdle(scope);
    shot("1-listed");
    // Spawned, not awaited: awaiting it would resume only when the install is over, too late for
    // the picture taken 50 ms from now.
    guarded_zone::spawn(notifier.installPlugin(pluginId));
    co_await QCoro::sleepFor(50ms);
    shot("2-installing");
    co_await waitIdle(scope);
    shot("3-installed");
    co_await notifier.startPlugin(pluginId);
    // Leaves the window time to draw the new status before the grab.
    co_await QCoro::sleepFor(300ms);
    shot("4-running");
    window->setProperty("functions", true);
    co_await QCoro::sleepFor(300ms);
    shot("5-function-centre-chip");
    window->setProperty("functions", false);
    // A newer version is published: the card offers the update.
    catalog.publish(samplePackage(program, QStringLiteral("1.1.0")));
    // Comes between publishing and the picture, so that the manager has read the catalog with
    // 1.1.0 in it.
    co_await notifier.refresh();
    co_await QCoro::sleepFor(300ms);
    shot("6-update-offered");
    // An update is the same call as the first install; only the published version has changed.
    co_await notifier.installPlugin(pluginId);
    co_await waitIdle(scope);
    shot("7-updated");
    // There is a version to go back to only because 1.0.0 and then 1.1.0 were installed above.
    co_await notifier.rollbackPlugin(pluginId);
    co_await waitIdle(scope);
    shot("8-rolled-back");
    co_await notifier.uninstallPlugin(pluginId);
    co_await QCoro::sleepFor(300ms);
    shot("9-uninstalled");
    QGuiApplication::quit();
}
}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    const QStringList args = app.arguments();
    // The first argument is the program itself, so two real arguments make three.
    if (args.size() < 3) {
        qWarning("usage: plugin-center-shot <fake_plugin program> <output folder>");
        return 2;
    }
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();
    qml_register_types_Quillmoor();

    FakePluginCatalog catalog;
    // Started before its address and certificate are read into the options below.
    if (!catalog.start(QHostAddress(QStringLiteral("127.0.0.125")))) {
        qWarning().noquote() << catalog.errorText();
        return 1;
    }
    // The plug-in runs from its own folder: the program is named by its absolute path.
    const QString program = QFileInfo(args.at(1)).absoluteFilePath();
    catalog.publish(samplePackage(program, QStringLiteral("1.0.0")));

    // A new folder on each run, deleted with its contents at the end. Declared before the scope,
    // so it outlasts the services set up in it.
    QTemporaryDir home;
    ProviderScope scope;
    usePluginServicesIn(scope, home.path());
    // Copied out, changed and set back whole, which keeps the other options as
    // usePluginServicesIn() left them. The optional is dereferenced, so it must hold a value by
    // now.
    auto catalogOptions = *scope.read(workstationPluginCatalogOptionsProvider);
    catalogOptions.catalogUri = catalog.catalogUri();
    catalogOptions.extraCaCertificates = {catalog.certificate()};
    scope.set(workstationPluginCatalogOptionsProvider, std::optional(catalogOptions));
    auto managerOptions = *scope.read(workstationPluginManagerOptionsProvider);
    // The manager has its own list of extra certificates, so the catalog's one is added here as
    // well.
    managerOptions.extraCaCertificates = {catalog.certificate()};
    scope.set(workstationPluginManagerOptionsProvider, std::optional(managerOptions));

    QQmlApplicationEngine engine;
    // Lets the `import Quillmoor` line in the document be found among the compiled-in resources,
    // so it must come before loadData().
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(document);
    // value(0) gives null when the document failed to load, so the check below covers that case
    // too.
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) {
        return 1;
    }
    guarded_zone::spawn(run(scope, window, catalog, program, args.at(2)));
    return app.exec();
}
