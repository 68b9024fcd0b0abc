#pragma once

#include <QString>
#include <QStringView>

// Text a peer announces (names, serials, versions) as it may be shown: control characters,
// format characters (direction overrides and isolates, zero-width marks), line and paragraph
// separators and unpaired surrogates are removed, so what is shown reads in the order it was
// sent, on one line, without boxes. Where the text goes as a key (a serial on the wire, a file
// name), the announced text itself is used and checked on its own.
QString displayText(QStringView text);
