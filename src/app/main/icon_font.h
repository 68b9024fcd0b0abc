#pragma once

#include <QString>

// The icon font (Material Design Icons) is fetched by scripts/setup and copied beside each
// program that draws icons; an installed station has it in ../share/quillmoor/fonts.
// QUILLMOOR_FONT_DIR, when set, names another folder. Looked up from the program's own folder,
// so a build tree that is moved or copied keeps its icons.

// The first of those folders that holds the font file; empty when none does. Needs the
// QCoreApplication.
QString iconFontDirectory();

// Adds the icon font to the application's fonts; false, with a warning, when it is missing.
bool loadIconFont();
