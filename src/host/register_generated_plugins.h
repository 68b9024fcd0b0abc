#pragma once

#include "plugins/app_info_plugin.h"
#include "plugins/avahi/avahi_mdns_browser.h"
#include "plugins/ble/lazy_ble_central.h"
#include "plugins/ble/wifi_scanner_plugin.h"
#include "plugins/desktop/file_dialogs_plugin.h"
#include "plugins/desktop/url_opener_plugin.h"
#include "plugins/in_memory_key_value_store.h"
#include "plugins/qt_screen_info.h"
#include "plugins/window_control_plugin.h"

class HostServiceRegistry;

// The host's native plug-ins, owned together for the process's lifetime.
struct HostPlugins {
    AvahiMdnsBrowserFactory mdnsBrowsers;
    FileDialogsPlugin fileDialogs;
    InMemoryKeyValueStore secureStorage;
    AppInfoPlugin appInfo;
    QtScreenInfo screenInfo;
    InMemoryKeyValueStore preferences;
    LazyBleCentral bleCentral;
    UrlOpenerPlugin urlOpener;
    WindowControlPlugin windowControl;
    WifiScannerPlugin wifiScanner;
};

// Registers every plug-in with the registry, in the one order the host uses.
void registerGeneratedPlugins(HostServiceRegistry& registry, HostPlugins& plugins);
