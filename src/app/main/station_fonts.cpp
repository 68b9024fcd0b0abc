/*
 * Finds the station's font files on disk and registers them with Qt. Both loaders go through
 * folderHolding, which looks for a particular file, so the icon and interface fonts may come from
 * different folders. A missing font gives a warning or a fallback, never an exception.
 */
#include "station_fonts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QStringList>

namespace {
const QString iconFontFile = QStringLiteral("materialdesignicons-webfont.ttf");
const QStringList interfaceFontFiles{QStringLiteral("QuillmoorUiSans-Regular.otf"),
                                     QStringLiteral("QuillmoorUiSans-Bold.otf")};
const QString interfaceFamily = QStringLiteral("Quillmoor UI Sans");
const QString fullTextFamily = QStringLiteral("Noto Sans CJK SC");

QString folderHolding(const QString& fileName)
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        qEnvironmentVariable("QUILLMOOR_FONT_DIR"),
        programDir + QStringLiteral("/fonts"),
        programDir + QStringLiteral("/../share/quillmoor/fonts"),
    };
    for (const QString& dir : candidates) {
        // The file itself must exist: a folder without it is passed over, even one named by
        // QUILLMOOR_FONT_DIR.
        if (!dir.isEmpty() && QFile::exists(QDir(dir).filePath(fileName))) {
            return QDir::cleanPath(dir);
        }
    }
    return {};
}
}  // namespace

QString iconFontDirectory()
{
    return folderHolding(iconFontFile);
}

bool loadIconFont()
{
    const QString dir = iconFontDirectory();
    // addApplicationFont gives -1 when it cannot load a file, so a damaged font ends in the same
    // warning as a missing one.
    if (!dir.isEmpty() && QFontDatabase::addApplicationFont(QDir(dir).filePath(iconFontFile)) >= 0) {
        return true;
    }
    qWarning() << "icon font not found; run scripts/setup";
    return false;
}

QFont interfaceFont()
{
    QFont font(fullTextFamily);
    font.setStyleStrategy(QFont::PreferAntialias);
    // Only the regular weight is searched for; a bold file missing beside it shows up as a failed
    // load in the loop.
    const QString dir = folderHolding(interfaceFontFiles.constFirst());
    if (dir.isEmpty()) {
        return font;
    }
    // Both weights or neither: bold text must not come from the full font while regular text
    // comes from the cut, or a start maps the full bold collection after all.
    QList<int> added;
    for (const QString& file : interfaceFontFiles) {
        const int id = QFontDatabase::addApplicationFont(QDir(dir).filePath(file));
        if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(interfaceFamily)) {
            for (const int earlier : std::as_const(added)) {
                QFontDatabase::removeApplicationFont(earlier);
            }
            // This file loaded but lacks the expected family. It is not in the added list yet, so
            // it needs its own removal.
            if (id >= 0) {
                QFontDatabase::removeApplicationFont(id);
            }
            qWarning() << "interface font" << file << "unreadable in" << dir << "- using" << fullTextFamily;
            return font;
        }
        added.append(id);
    }
    // Order matters: Qt tries the families from left to right for each character.
    font.setFamilies({interfaceFamily, fullTextFamily});
    return font;
}
