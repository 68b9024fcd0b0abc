#pragma once

#include "support/qml_test_host.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>

class ProviderScope;

// Pages in the station's own window: Main.qml shown at `size` with the shell's tabs built,
// pages pushed the way the function centre pushes them.
namespace shellpages {

// The cells of a finished connect to an arm at 127.0.0.1 over a link that only records.
void connectRecorded(ProviderScope& scope);

// Main.qml loaded into `host`, resized and shown; null when it does not load or show.
QQuickWindow* showMain(QmlTestHost& host, QSize size);

// The page `file` (in the module's screens folder) pushed on the shell's navigator with the
// navigator passed in; the page once it is the stack's current item, else null.
QQuickItem* pushScreen(QmlTestHost& host, const QString& file);

}  // namespace shellpages
