#pragma once

class AppInfo;
class MdnsBrowserFactory;
class WindowControl;

// The native plug-ins the host registers. App only calls these interfaces; the host
// (or a test) owns the implementations and fills the slots before the entry routine runs.
class Platform {
public:
    WindowControl* windowControl = nullptr;
    AppInfo* appInfo = nullptr;
    MdnsBrowserFactory* mdnsBrowserFactory = nullptr;
};
