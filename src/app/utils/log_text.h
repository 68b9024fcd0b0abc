#pragma once

#include <QString>
#include <QStringView>

// Text from the arm or the network as it may appear inside one debug-log line: line breaks,
// tabs, every other control character and the bidi overrides are written as escapes, and so is
// the backslash, so a quoted reason can never start a line of its own or pass for an escape.
QString logText(QStringView text);
