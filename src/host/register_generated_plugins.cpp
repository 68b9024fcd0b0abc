/*
 * Connects the plug-ins to the registry by address, so `plugins` must outlive every use of the
 * registry. Nothing is created or copied here.
 */
#include "register_generated_plugins.h"

#include "scene3d/gl_context.h"
#include "platform/host_service_registry.h"

void registerGeneratedPlugins(HostServiceRegistry& registry, HostPlugins& plugins)
{
    registry.registerMdnsBrowser(&plugins.mdnsBrowsers);
    registry.registerFileDialogs(&plugins.fileDialogs);
    // The function is passed, not its result: registering opens no EGL display, the first call
    // does.
    registry.registerGlTextureBridge(&scene3d::GlContext::shared);
    registry.registerSecureStorage(&plugins.secureStorage);
    registry.registerAppInfo(&plugins.appInfo);
    // Window control gets the screen information directly, because center() reads it from its own
    // pointer and not from the registry.
    plugins.windowControl.setScreenInfo(&plugins.screenInfo);
    registry.registerScreenInfo(&plugins.screenInfo);
    registry.registerPreferences(&plugins.preferences);
    registry.registerBleCentral(&plugins.bleCentral);
    registry.registerUrlOpener(&plugins.urlOpener);
    registry.registerWindowControl(&plugins.windowControl);
    registry.wifiScanner = &plugins.wifiScanner;
}
