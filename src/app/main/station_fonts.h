#pragma once

#include <QFont>
#include <QString>

// The station's own fonts sit in a folder beside each program that draws them; an installed
// station has them in ../share/quillmoor/fonts. QUILLMOOR_FONT_DIR, when set, names another
// folder. Looked up from the program's own folder, so a build tree that is moved or copied keeps
// them. All of these need the QGuiApplication.
//
// - The icon font (Material Design Icons), fetched by scripts/setup.
// - The interface font: the CJK text font cut down by the build to the characters of the
//   station's own texts (tools/ui_font_subset.py), so a start maps a few hundred kilobytes of
//   font instead of megabytes of two 20 MB collections.

// The first of those folders that holds the icon font; empty when none does.
QString iconFontDirectory();

// Adds the icon font to the application's fonts; false, with a warning, when it is missing.
bool loadIconFont();

// The application font: the interface font's cut, followed by the full font it was cut from,
// which draws any character the cut lacks (an arm's name, a peer's message). Without the cut,
// the full font alone.
QFont interfaceFont();
