#pragma once

#include "platform/url_opener.h"

#include <QDesktopServices>

// Opens addresses through the desktop's handlers (xdg-open and friends).
class UrlOpenerPlugin : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};
