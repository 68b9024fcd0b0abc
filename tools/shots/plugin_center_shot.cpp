// plugin-center-shot: the capability centre with the build's sample plug-in, stepped through
// install, start and uninstall; each stage is saved as a PNG. Run under xvfb; not a test.
//   plugin-center-shot <sample package folder> <output folder>
#include "providers/core/provider_scope.h"
#include "providers/workstation_plugin_provider.h"
#include "screens/workstation_plugin_center_screen.h"
#include "support/plugin_services.h"
#include "utils/guarded_zone.h"

#include <QCoroTimer>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>

void qml_register_types_Quillmoor();

namespace {
const QByteArray document = "import QtQuick\n"
                            "import Quillmoor\n"
                            "Window { width: 1200; height: 800; visible: true;"
                            " WorkstationPluginCenterScreen { anchors.fill: parent } }\n";

QCoro::Task<void> waitIdle(ProviderScope& scope)
{
    using namespace std::chrono_literals;
    for (int i = 0; i < 200; ++i) {
        co_await QCoro::sleepFor(100ms);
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

QCoro::Task<void> run(ProviderScope& scope, QQuickWindow* window, QString out)
{
    using namespace std::chrono_literals;
    auto& notifier = scope.get(workstationPluginManagerProvider);
    auto shot = [window, out](const char* name) {
        window->grabWindow().save(QDir(out).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
    };
    co_await waitIdle(scope);
    shot("1-listed");
    guarded_zone::spawn(notifier.installPlugin(QStringLiteral("workstation-core")));
    co_await QCoro::sleepFor(50ms);
    shot("2-installing");
    co_await waitIdle(scope);
    shot("3-installed");
    co_await notifier.startPlugin(QStringLiteral("workstation-core"));
    co_await QCoro::sleepFor(300ms);
    shot("4-running");
    co_await notifier.uninstallPlugin(QStringLiteral("workstation-core"));
    co_await QCoro::sleepFor(300ms);
    shot("5-uninstalled");
    QGuiApplication::quit();
}
}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        qWarning("usage: plugin-center-shot <sample package folder> <output folder>");
        return 2;
    }
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    QFontDatabase::addApplicationFont(QDir(QStringLiteral(QUILLMOOR_FONT_DIR)).filePath(QStringLiteral("materialdesignicons-webfont.ttf")));
    qml_register_types_Quillmoor();

    QTemporaryDir home;
    ProviderScope scope;
    usePluginServicesIn(scope, home.path());
    auto catalog = *scope.read(workstationPluginCatalogOptionsProvider);
    catalog.devPackageDirectory = args.at(1);
    scope.set(workstationPluginCatalogOptionsProvider, std::optional(catalog));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(document);
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) {
        return 1;
    }
    guarded_zone::spawn(run(scope, window, args.at(2)));
    return app.exec();
}
