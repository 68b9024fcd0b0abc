#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One entry of a dialog's type list: a label and the extensions it admits ("arm", no dot).
struct FileDialogFilter {
    QString name;
    QStringList extensions;

    bool operator==(const FileDialogFilter&) const = default;
};

struct FileDialogRequest {
    // None: the system's own title.
    std::optional<QString> title;
    QList<FileDialogFilter> filters;
    std::optional<QString> startFolder;
    // Save dialogs: the file name proposed to the user.
    std::optional<QString> suggestedName;

    bool operator==(const FileDialogRequest&) const = default;
};

// Native open and save dialogs for one file, supplied by the host. Each ends with the chosen
// local path, or none when the user cancels or picks something that is not a local file. A save
// dialog's path is the caller's to write: the user agreed to replace a file that exists there,
// and a name that cannot be written was refused in the dialog.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual QCoro::Task<std::optional<QString>> openFile(FileDialogRequest request) = 0;
    virtual QCoro::Task<std::optional<QString>> saveFile(FileDialogRequest request) = 0;
};
