#pragma once

#include <QString>
#include <QStringList>

class AppInfo;
class BleCentral;
class FileDialogs;
class KeyValueStore;
class MdnsBrowserFactory;
class ScreenInfo;
class UrlOpener;
class WindowControl;
class WifiScanner;
namespace scene3d {
class GlContext;
}

// The native plug-ins the host registers. App only calls these interfaces; the host owns the
// implementations and registers them before the entry routine runs. Tests and tools may fill
// a slot directly.
class HostServiceRegistry {
public:
    using GlContextSource = scene3d::GlContext* (*)(QString* error);

    void registerMdnsBrowser(MdnsBrowserFactory* factory) { add(mdnsBrowserFactory, factory, "mdns"); }
    void registerFileDialogs(FileDialogs* dialogs) { add(fileDialogs, dialogs, "file_dialogs"); }
    void registerGlTextureBridge(GlContextSource source) { add(glContext, source, "gl_texture"); }
    void registerSecureStorage(KeyValueStore* store) { add(secureStorage, store, "secure_storage"); }
    void registerAppInfo(AppInfo* info) { add(appInfo, info, "app_info"); }
    void registerScreenInfo(ScreenInfo* info) { add(screenInfo, info, "screen_info"); }
    void registerPreferences(KeyValueStore* store) { add(preferences, store, "preferences"); }
    void registerBleCentral(BleCentral* central) { add(bleCentral, central, "ble"); }
    void registerUrlOpener(UrlOpener* opener) { add(urlOpener, opener, "url_opener"); }
    void registerWindowControl(WindowControl* control) { add(windowControl, control, "window_control"); }

    // The keys in the order they were registered.
    const QStringList& registrationOrder() const { return _order; }

    MdnsBrowserFactory* mdnsBrowserFactory = nullptr;
    FileDialogs* fileDialogs = nullptr;
    // Gives the off-screen GL context, made on the first call (the 3D view's first frame), not
    // at start; it returns null when none can be made, and the 3D views then report that.
    GlContextSource glContext = nullptr;
    KeyValueStore* secureStorage = nullptr;
    AppInfo* appInfo = nullptr;
    ScreenInfo* screenInfo = nullptr;
    KeyValueStore* preferences = nullptr;
    BleCentral* bleCentral = nullptr;
    UrlOpener* urlOpener = nullptr;
    WindowControl* windowControl = nullptr;
    // Not a registered plug-in: the network scan has no native side on this host.
    WifiScanner* wifiScanner = nullptr;
    // Not a plug-in either: --plugin-dev-root, the folder whose plug-in package the capability
    // centre may install for local development; empty when not given.
    QString pluginDevRoot;

private:
    template <typename Service>
    void add(Service*& slot, Service* service, const char* key)
    {
        slot = service;
        _order << QLatin1String(key);
    }

    QStringList _order;
};
