/*
 * Checks the plugin centre at three levels: the function that turns a catalog and a snapshot into
 * card views, the notifier that holds the page's state, and the QML page itself. The views are
 * tested with made-up manifests and records. The notifier and the page run on services set up in a
 * temporary folder, which are put into the provider scope before the first read. The steps of the
 * notifier test build on one another, since the damaged registry written midway stays in place for
 * the last operation.
 */
#include "providers/workstation_plugin_provider.h"
#include "screens/workstation_plugin_center_screen.h"
#include "support/plugin_services.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "support/run_task.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "support/qml_test_host.h"
#include "support/test_class.h"

#include <QDir>
#include <QFont>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using S = WorkstationPluginRuntimeStatus;
// Makes the enum known to Qt's meta-type system, through which addColumn<S> and QFETCH carry it in
// a data table. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(WorkstationPluginRuntimeStatus)

namespace {
const QByteArray pageDocument = "import QtQuick\n"
                                "import Quillmoor\n"
                                "Window { width: 1200; height: 800; WorkstationPluginCenterScreen { anchors.fill: parent } }\n";

// Builds a manifest for id p1. Without a package the channel is filed under beos instead of this
// host's platform, because an empty platforms would be refused on reading; the manifest stays
// valid but offers nothing here.
WorkstationPluginManifest manifest(const QString& version, const QString& minGui = "1.0.0", bool package = true)
{
    Json entry{{"command", "run"}, {"healthUrl", "http://127.0.0.1:1/h"}};
    Json json{{"pluginId", "p1"}, {"name", "P"}, {"version", version.toStdString()}, {"category", "optional_backend"},
              {"description", "d"}, {"minGuiVersion", minGui.toStdString()},
              {"platforms", {{package ? hostPlatformName().toStdString() : "beos", {{"localDirectory", "/x"}, {"entry", entry}}}}}};
    return WorkstationPluginManifest::fromJson(json);
}

// Fills in the fields these views need. The id has to equal the one in manifest(), or the record
// would not belong to the listed plugin.
InstalledWorkstationPluginRecord record(const QString& version)
{
    InstalledWorkstationPluginRecord r;
    r.pluginId = "p1";
    r.version = version;
    r.installDir = "/x/" + version;
    return r;
}
}  // namespace

class TestPluginCenter : public QObject {
    Q_OBJECT

private slots:
    // Status, first matching row wins, and the five flags.
    void statusAndFlags_data()
    {
        QTest::addColumn<QString>("installed");  // "" not installed
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("minGui");
        QTest::addColumn<bool>("package");
        QTest::addColumn<S>("status");
        QTest::addColumn<QString>("flags");  // install start stop uninstall update
        // The catalog lists 2.0.0 and the GUI is 1.0.0 throughout, so installed 1.0.0 means an
        // update and a minGui of 3.0.0 means incompatible. Flags read by position: 10000 allows
        // install alone.
        QTest::newRow("not installed") << "" << false << "1.0.0" << true << S::notInstalled << "10000";
        QTest::newRow("no package here") << "" << false << "1.0.0" << false << S::notInstalled << "00000";
        QTest::newRow("installed") << "2.0.0" << false << "1.0.0" << true << S::installed << "01010";
        QTest::newRow("running") << "2.0.0" << true << "1.0.0" << true << S::running << "00110";
        QTest::newRow("update, stopped") << "1.0.0" << false << "1.0.0" << true << S::updateAvailable << "01011";
        // The update outranks running as the status, but the flags still follow the running state:
        // 00111 allows stop, uninstall and update, and no start.
        QTest::newRow("update, running") << "1.0.0" << true << "1.0.0" << true << S::updateAvailable << "00111";
        // Incompatibility hides the running status as well, yet stop and uninstall stay available,
        // so an unusable plugin can still be removed.
        QTest::newRow("incompatible, running") << "2.0.0" << true << "3.0.0" << true << S::incompatible << "00110";
        // The health check answers although nothing is installed here. The status stays
        // notInstalled, while both install and stop are offered.
        QTest::newRow("running elsewhere only") << "" << true << "1.0.0" << true << S::notInstalled << "10100";
    }

    void statusAndFlags()
    {
        QFETCH(QString, installed);
        QFETCH(bool, running);
        QFETCH(QString, minGui);
        QFETCH(bool, package);
        QFETCH(S, status);
        QFETCH(QString, flags);
        WorkstationPluginCatalog catalog;
        catalog.plugins << manifest("2.0.0", minGui, package);
        WorkstationPluginManagerSnapshot snapshot;
        if (!installed.isEmpty()) {
            snapshot.registry.emplace_back("p1", record(installed));
        }
        // Health is entered whether or not a record exists, which is what makes the row "running
        // elsewhere only" possible.
        snapshot.health.insert("p1", running);
        const auto views = WorkstationPluginManagerNotifier::buildPluginViews(catalog, snapshot, "1.0.0", hostArchKey());
        QCOMPARE(views.size(), 1);
        const WorkstationPluginView& v = views[0];
        QCOMPARE(v.status, status);
        // A bool is formatted as 1 or 0, so the five flags form a text such as 01011, in the order
        // install, start, stop, uninstall, update.
        const QString got = QString("%1%2%3%4%5").arg(v.canInstall).arg(v.canStart).arg(v.canStop).arg(v.canUninstall).arg(v.canUpdate);
        QCOMPARE(got, flags);
        // A GUI version of two parts cannot be compared with the manifest's minimum, and the error
        // leaves buildPluginViews instead of marking the plugin incompatible.
        QVERIFY_THROWS_EXCEPTION(JsonFormatError,
                                 WorkstationPluginManagerNotifier::buildPluginViews(catalog, snapshot, "1.0", hostArchKey()));
    }

    // Through the cell: first read loads on its own; a failing start shows "异常" and its text
    // on the card; a damaged registry keeps the cards and shows the header error; an install of
    // an id the catalog does not list does nothing.
    void notifierFlow()
    {
        ProviderScope scope;
        QTemporaryDir dir;
        // The services are replaced before the notifier is first read, because that read already
        // starts loading.
        usePluginServicesIn(scope, dir.path());
        auto& notifier = scope.get(workstationPluginManagerProvider);
        QVERIFY(notifier.value().isLoading);
        // Loading finishes through the event loop, which QTRY_VERIFY keeps running while it waits;
        // a plain QVERIFY would still see the loading state.
        QTRY_VERIFY(!notifier.value().isLoading);
        QCOMPARE(notifier.value().plugins.size(), 1);
        QCOMPARE(notifier.value().plugins[0].manifest.version, QStringLiteral("0.1.0-dev"));
        // The sample is listed but has no package for this host, so it cannot be installed.
        QVERIFY(!notifier.value().plugins[0].canInstall);

        // The whole state is kept and compared, so a stray busy mark, message or error would be
        // noticed too.
        const auto before = notifier.value();
        runTask(notifier.installPlugin("unknown"));
        QCOMPARE(notifier.value(), before);

        // Not installed: start fails; the card shows the failure until the next refresh.
        runTask(notifier.startPlugin("workstation-core"));
        QCOMPARE(notifier.value().plugins[0].status, S::error);
        QCOMPARE(notifier.value().plugins[0].message, std::optional<QString>("插件尚未安装"));
        runTask(notifier.refresh());
        QCOMPARE(notifier.value().plugins[0].status, S::notInstalled);
        QVERIFY(!notifier.value().plugins[0].message);

        // The registry's folder may not exist yet, and QFile does not create it, so mkpath comes
        // first.
        const QString registry = dir.filePath(".vantorarm/state/plugin-manager/registry.json");
        QDir().mkpath(QFileInfo(registry).path());
        QFile file(registry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Valid JSON, but the record has no version, so reading fails on a missing field and not
        // on syntax.
        file.write("{\"workstation-core\": {\"pluginId\": \"x\"}}");
        // Closing flushes the buffered text to disk; without it the refresh below could read an
        // empty file.
        file.close();
        runTask(notifier.refresh());
        QCOMPARE(notifier.value().errorMessage, std::optional<QString>("version 缺失"));
        QCOMPARE(notifier.value().plugins.size(), 1);
        QVERIFY(!notifier.value().isLoading);
        // An operation whose refresh fails leaves its card busy with every button off.
        runTask(notifier.stopPlugin("workstation-core"));
        // The registry is still the damaged one, so the refresh after the stop fails and cannot
        // replace the stopping state.
        QCOMPARE(notifier.value().plugins[0].status, S::stopping);
        QVERIFY(!notifier.value().plugins[0].canStop && !notifier.value().plugins[0].canInstall);
    }

    // The page, offscreen: header, one card, "安装" disabled for the listed-only sample.
    void pageEnablement()
    {
        ProviderScope scope;
        QTemporaryDir dir;
        usePluginServicesIn(scope, dir.path());
        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(pageDocument);
        QVERIFY(window);
        // The card appears once the notifier has loaded, so the test waits for it before looking
        // up the buttons, which belong to the card.
        QTRY_VERIFY(host.item("pluginCard_workstation-core"));
        QCOMPARE(host.item("installButton")->isEnabled(), false);
        QCOMPARE(host.item("uninstallButton")->isEnabled(), false);
        // "安装" is filled with its download icon and labelled as large as its neighbours; "更新"
        // has a glyph of its own.
        const auto iconOf = [&host](const char* button) {
            // value(0) gives null when the button has no such icon, which is why the checks below
            // test the pointer before they read a property.
            return itemsNamed(host.item(button), QStringLiteral("buttonIcon")).value(0);
        };
        QVERIFY(host.item("installButton")->property("filled").toBool());
        QVERIFY(iconOf("installButton") && iconOf("installButton")->isVisible());
        QCOMPARE(iconOf("installButton")->property("codePoint").toInt(), 0xF01DA);  // download
        QVERIFY(iconOf("updateButton"));
        QVERIFY(iconOf("updateButton")->property("codePoint").toInt() != iconOf("installButton")->property("codePoint").toInt());
        for (const char* neighbour : {"startButton", "updateButton", "rollbackButton"}) {
            QCOMPARE(host.item("installButton")->property("font").value<QFont>().pixelSize(),
                     host.item(neighbour)->property("font").value<QFont>().pixelSize());
        }
        QVERIFY(!host.item("listSpinner")->isVisible());
        // The chip and status texts are read from the card rows behind the page, so this part does
        // not depend on how the QML displays them.
        auto* state = host.find<WorkstationPluginCenterScreenState>();
        QVERIFY(state);
        QCOMPARE(state->cards()->rows().at(0).versionChip, QStringLiteral("版本 0.1.0-dev"));
        QCOMPARE(state->cards()->rows().at(0).statusLabel, QStringLiteral("未安装"));
    }
};

// The test class is declared in a .cpp, so the moc output included below is needed for its slots
// to be found and linked.
QUILLMOOR_TEST_MAIN(TestPluginCenter)
#include "test_plugin_center.moc"
