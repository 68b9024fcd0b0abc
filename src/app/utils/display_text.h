#pragma once

#include <QString>
#include <QStringView>

// Text a peer announces (names, serials, versions) as it may be shown: control characters,
// format characters (direction overrides and isolates, zero-width marks), line and paragraph
// separators and unpaired surrogates do not act on the text; each is shown as its code point,
// "‹U+202E›", so what is shown reads in the order it was sent, on one line, and two texts that
// differ only in such characters never look alike. Applying it again changes nothing. Where
// the text goes as a key (a serial on the wire, a file name), the announced text itself is used
// and checked on its own.
QString displayText(QStringView text);

// False when nothing of the text would show but blanks and marks of removed characters: such
// an announced name or serial names nothing.
bool hasVisibleText(QStringView text);
