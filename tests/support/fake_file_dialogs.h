#pragma once

#include "platform/file_dialogs.h"

#include <QObject>

// File dialogs the test scripts: each request takes the next queued answer (none, the user
// cancelled, once the queue is empty). With `hold` set a request stays open until release(),
// so a test can close its page while the dialog is up. Records every request.
class FakeFileDialogs : public QObject, public FileDialogs {
    Q_OBJECT
public:
    enum class Kind { open, save };
    struct Request {
        Kind kind;
        FileDialogRequest request;
    };

    QCoro::Task<std::optional<QString>> openFile(FileDialogRequest request) override;
    QCoro::Task<std::optional<QString>> saveFile(FileDialogRequest request) override;

    // Answers the requests held open so far.
    void release() { emit released(); }

    // Script
    QList<std::optional<QString>> answers;
    bool hold = false;

    // Record
    QList<Request> requests;
    int openDialogs = 0;

signals:
    void released();

private:
    QCoro::Task<std::optional<QString>> answer(Kind kind, FileDialogRequest request);
};
