#include "main/app_main.h"
#include "main/guarded_application.h"
#include "platform/platform.h"
#include "plugins/app_info_plugin.h"
#include "plugins/avahi/avahi_mdns_browser.h"
#include "plugins/ble/qt_ble_central.h"
#include "plugins/ble/wifi_scanner_plugin.h"
#include "plugins/desktop/file_dialogs_plugin.h"
#include "plugins/desktop/url_opener_plugin.h"
#include "plugins/window_control_plugin.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

namespace {
// The icon font is fetched by the set-up script into the build tree; an installed copy
// lies beside the program.
void loadIconFont()
{
    const QStringList candidates{
        qEnvironmentVariable("QUILLMOOR_FONT_DIR"),
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/quillmoor/fonts"),
        QStringLiteral(QUILLMOOR_FONT_DIR),
    };
    for (const QString& dir : candidates) {
        if (dir.isEmpty()) {
            continue;
        }
        const QString path = QDir(dir).filePath(QStringLiteral("materialdesignicons-webfont.ttf"));
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0) {
            return;
        }
    }
    qWarning() << "icon font not found; run scripts/setup";
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("vantor"));
    QCoreApplication::setApplicationName(QStringLiteral("vantor_console"));
    GuardedApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setStyleStrategy(QFont::PreferAntialias);
    QGuiApplication::setFont(font);
    loadIconFont();

    // Native plug-ins, registered before the entry routine runs.
    AvahiMdnsBrowserFactory mdnsBrowsers;
    WindowControlPlugin windowControl;
    AppInfoPlugin appInfo;
    QtBleCentral bleCentral;
    WifiScannerPlugin wifiScanner;
    FileDialogsPlugin fileDialogs;
    UrlOpenerPlugin urlOpener;
    Platform platform;
    platform.mdnsBrowserFactory = &mdnsBrowsers;
    platform.windowControl = &windowControl;
    platform.appInfo = &appInfo;
    platform.bleCentral = &bleCentral;
    platform.wifiScanner = &wifiScanner;
    platform.fileDialogs = &fileDialogs;
    platform.urlOpener = &urlOpener;
    // --plugin-dev-root <folder>: the capability centre may install the plug-in in that folder.
    if (const qsizetype i = app.arguments().indexOf(QStringLiteral("--plugin-dev-root"));
        i >= 0 && i + 1 < app.arguments().size()) {
        platform.pluginDevRoot = app.arguments().at(i + 1);
    }

    QQmlApplicationEngine engine;
    runApp(engine, platform);
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return app.exec();
}
