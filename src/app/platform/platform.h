#pragma once

#include <QString>

class AppInfo;
class BleCentral;
class FileDialogs;
class MdnsBrowserFactory;
class UrlOpener;
class WindowControl;
class WifiScanner;

// The native plug-ins the host registers. App only calls these interfaces; the host
// (or a test) owns the implementations and fills the slots before the entry routine runs.
class Platform {
public:
    WindowControl* windowControl = nullptr;
    AppInfo* appInfo = nullptr;
    MdnsBrowserFactory* mdnsBrowserFactory = nullptr;
    BleCentral* bleCentral = nullptr;
    WifiScanner* wifiScanner = nullptr;
    FileDialogs* fileDialogs = nullptr;
    UrlOpener* urlOpener = nullptr;
    // --plugin-dev-root: the folder whose plug-in package the capability centre may install
    // for local development; empty when not given.
    QString pluginDevRoot;
};
