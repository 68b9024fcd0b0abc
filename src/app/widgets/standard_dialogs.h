#pragma once

#include <QStringView>
#include <QUrl>

class AppNavigator;

// A dialog component's location in the module, by its name ("ConfirmDialog").
QUrl dialogUrl(QStringView name);

// Tells the navigator which component shows each standard dialog; done once when the shell starts.
void installStandardDialogs(AppNavigator& navigator);
