#pragma once

#include "platform/file_dialogs.h"

#include <QStringList>

class QQuickWindow;

// File dialogs on QtQuick.Dialogs' FileDialog, shown over the application's window. Each
// request makes its own dialog, a child of that window, and deletes it once answered.
class FileDialogsPlugin : public FileDialogs {
public:

    QCoro::Task<std::optional<QString>> openFile(FileDialogRequest request) override;
    QCoro::Task<std::optional<QString>> saveFile(FileDialogRequest request) override;

    // "Programs (*.arm *.json)"; a filter without a name is its patterns alone.
    static QStringList nameFilters(const QList<FileDialogFilter>& filters);

private:
    static QCoro::Task<std::optional<QString>> show(FileDialogRequest request, bool save);
    static QQuickWindow* dialogParent();
};
