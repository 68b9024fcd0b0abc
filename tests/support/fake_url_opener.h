#pragma once

#include "platform/url_opener.h"

#include <QList>

// Records the addresses handed to the system and answers with `result`.
class FakeUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return result;
    }

    bool result = true;
    QList<QUrl> opened;
};
