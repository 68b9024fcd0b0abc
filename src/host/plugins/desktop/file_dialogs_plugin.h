#pragma once

#include "platform/file_dialogs.h"

#include <QPointer>
#include <QQuickWindow>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// File dialogs on QtQuick.Dialogs' FileDialog, shown over the application's window. Each
// request makes its own dialog, a child of that window, and deletes it once answered. A save
// dialog answers with what 文件名 holds; before a file is replaced, or when the name cannot be
// written, the station's question dialog comes up and the dialog returns as it was left.
class FileDialogsPlugin : public FileDialogs {
public:

    QCoro::Task<std::optional<QString>> openFile(FileDialogRequest request) override;
    QCoro::Task<std::optional<QString>> saveFile(FileDialogRequest request) override;

    // "Programs (*.arm *.json)"; a filter without a name is its patterns in brackets.
    static QStringList nameFilters(const QList<FileDialogFilter>& filters);

private:
    // Without a start folder of its own, a dialog opens in the folder last chosen from, else
    // in the user's home (never in the program's working folder).
    static QCoro::Task<std::optional<QString>> show(FileDialogRequest request, bool save,
                                                    std::shared_ptr<QString> lastFolder);
    static QQuickWindow* dialogParent();
    // The station's question dialog over `window`: true for its confirm button only.
    static QCoro::Task<bool> askInWindow(QPointer<QQuickWindow> window, QVariantMap properties);
    static QVariantMap replaceQuestion(const QString& path);
    static QVariantMap refusalNotice(const QString& path, const QString& reason);

    std::shared_ptr<QString> _lastFolder = std::make_shared<QString>();
};
