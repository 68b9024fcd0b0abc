/*
 * Records each file dialog request, holds it open while `hold` asks for that, and gives the next
 * scripted answer.
 */
#include "support/fake_file_dialogs.h"

#include <QCoroSignal>

QCoro::Task<std::optional<QString>> FakeFileDialogs::openFile(FileDialogRequest request)
{
    return answer(Kind::open, std::move(request));
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::saveFile(FileDialogRequest request)
{
    return answer(Kind::save, std::move(request));
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::answer(Kind kind, FileDialogRequest request)
{
    requests.append({kind, std::move(request)});
    if (hold) {
        ++openDialogs;
        co_await qCoro(this, &FakeFileDialogs::released);
        --openDialogs;
    }
    // Taken only after the wait, so a test can still queue the answer while the dialog is open.
    co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
}
