#pragma once

#include <QTranslator>

// Qt's own texts in Chinese: standard buttons, the file dialog, dates. The station is Chinese
// whatever the system's language, so Qt's zh_CN catalogues are loaded and the default locale is
// zh_CN. Installed before the UI engine loads anything; removed again when this goes.
class HostTranslations {
public:
    HostTranslations() = default;
    HostTranslations(const HostTranslations&) = delete;
    HostTranslations& operator=(const HostTranslations&) = delete;
    ~HostTranslations();

    // False (and a log line) when one of Qt's catalogues is missing.
    bool install();

private:
    // The file dialog's two labels, which Qt 6.4's catalogue does not carry.
    class QuickDialogTexts : public QTranslator {
    public:
        QString translate(const char* context, const char* sourceText, const char* disambiguation,
                          int n) const override;
        bool isEmpty() const override { return false; }
    };

    QTranslator _qtBase;
    QTranslator _qtDeclarative;
    QuickDialogTexts _quickDialogs;
    bool _installed = false;
};
