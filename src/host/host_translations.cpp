/*
 * Makes zh_CN the default locale and puts three translators on the application: two catalogues
 * from Qt's translations folder and one small built-in table. The destructor takes them off again,
 * guided by the flag that install() sets.
 */
#include "host_translations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>

HostTranslations::~HostTranslations()
{
    // With the application object gone there is nothing to take them from. Removing a catalogue
    // that failed to load, and so was never installed, does nothing.
    if (_installed && QCoreApplication::instance()) {
        QCoreApplication::removeTranslator(&_quickDialogs);
        QCoreApplication::removeTranslator(&_qtDeclarative);
        QCoreApplication::removeTranslator(&_qtBase);
    }
}

bool HostTranslations::install()
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool complete = true;
    for (auto [translator, name] : {std::pair{&_qtBase, "qtbase"}, std::pair{&_qtDeclarative, "qtdeclarative"}}) {
        if (translator->load(chinese, QLatin1String(name), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
        } else {
            complete = false;
            qWarning().noquote() << QStringLiteral("Qt 中文翻译缺失: %1_zh_CN.qm (%2)；请运行 scripts/setup")
                                        .arg(QLatin1String(name), folder);
        }
    }
    // Qt asks the translator installed last first, so this table is consulted before both
    // catalogues.
    QCoreApplication::installTranslator(&_quickDialogs);
    _installed = true;
    return complete;
}

QString HostTranslations::QuickDialogTexts::translate(const char* context, const char* sourceText, const char*,
                                                      int) const
{
    if (qstrcmp(context, "FileDialog") != 0 || !sourceText) {
        return {};
    }
    if (qstrcmp(sourceText, "Filter") == 0) {
        return QStringLiteral("文件类型");
    }
    if (qstrcmp(sourceText, "File name") == 0) {
        return QStringLiteral("文件名");
    }
    // A null string means no translation here, and Qt goes on to the catalogues.
    return {};
}
