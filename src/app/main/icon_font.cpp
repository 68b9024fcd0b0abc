/*
 * Finds the icon font in a short list of folders, tried in order, and adds it to Qt's font
 * database.
 */
#include "icon_font.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QStringList>

namespace {
const QString iconFontFile = QStringLiteral("materialdesignicons-webfont.ttf");
}  // namespace

QString iconFontDirectory()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        qEnvironmentVariable("QUILLMOOR_FONT_DIR"),
        programDir + QStringLiteral("/fonts"),
        programDir + QStringLiteral("/../share/quillmoor/fonts"),
    };
    for (const QString& dir : candidates) {
        // An unset variable gives an empty entry, which QDir would take as the current directory.
        if (!dir.isEmpty() && QFile::exists(QDir(dir).filePath(iconFontFile))) {
            return QDir::cleanPath(dir);
        }
    }
    return {};
}

bool loadIconFont()
{
    const QString dir = iconFontDirectory();
    // addApplicationFont() returns -1 on failure, so a file that exists but cannot be loaded also
    // ends in the warning.
    if (!dir.isEmpty() && QFontDatabase::addApplicationFont(QDir(dir).filePath(iconFontFile)) >= 0) {
        return true;
    }
    qWarning() << "icon font not found; run scripts/setup";
    return false;
}
