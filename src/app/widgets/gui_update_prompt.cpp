/*
 * Runs one update check and, when a newer version is reported, asks through the navigator's dialog
 * whether to open the download link. The check hands its result to the dialog step, which sends
 * rows and buttons to the view as plain variant maps and acts on the string of the pressed button.
 * Two flags keep a second check or a second dialog from starting, and guarded pointers are tested
 * after a wait because the object or the navigator may be gone by then.
 */
#include "gui_update_prompt.h"

#include "navigation/app_navigator.h"
#include "utils/format_byte_size.h"
#include "utils/log_text.h"
#include "widgets/standard_dialogs.h"

#include <QDebug>

namespace {
QVariantMap row(const QString& text, bool strong = false)
{
    return {{QStringLiteral("text"), text}, {QStringLiteral("strong"), strong}};
}

// The result string returns as the dialog's answer, so it must match what showGuiUpdateDialog
// compares it with.
QVariantMap button(const QString& label, const QString& result, bool filled)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("result"), result}, {QStringLiteral("filled"), filled},
            {QStringLiteral("color"), filled ? QString() : QStringLiteral("cyan")}};
}
}  // namespace

GuiUpdatePrompt::GuiUpdatePrompt(std::unique_ptr<AppUpdateService> service, AppNavigator& navigator, QObject* parent)
    : QObject(parent), _updateService(std::move(service)), _navigator(&navigator)
{
}

QCoro::Task<void> GuiUpdatePrompt::checkForGuiUpdateOnStartup()
{
    QPointer<GuiUpdatePrompt> self(this);
    if (_guiUpdateCheckStarted) {
        co_return;
    }
    // Set before the wait, so a second call made while the check runs returns at once. Nothing
    // clears it, so a failed check is not repeated.
    _guiUpdateCheckStarted = true;
    const AppUpdateCheckResult result = co_await _updateService->checkForUpdate();
    if (!self) {
        co_return;
    }
    switch (result.status) {
    case AppUpdateCheckStatus::updateAvailable:
        co_await showGuiUpdateDialog(result);
        break;
    case AppUpdateCheckStatus::fetchFailed:
        if (result.message) {
            qDebug().noquote() << QStringLiteral("【GUI 更新】检查失败: ") + logText(*result.message);
        }
        break;
    default:
        break;
    }
}

// The two version rows are there in any case; the rest depends on optional data. With a date, a
// size and three notes the list has 2 + 1 + 1 + 1 + 3 = 8 rows.
QVariantList GuiUpdatePrompt::dialogRows(const AppUpdateCheckResult& result)
{
    QVariantList rows{row(QStringLiteral("当前版本：") + result.currentDisplayVersion()),
                      row(QStringLiteral("最新版本：") + result.latestDisplayVersion(), true)};
    if (result.manifest && result.manifest->publishedAt) {
        rows << row(QStringLiteral("发布时间：") +
                    result.manifest->publishedAt->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    if (const std::optional<PlatformUpdateInfo> info = result.platformInfo(); info && info->size) {
        rows << row(QStringLiteral("更新包大小：") + formatByteSize(*info->size));
    }
    if (result.manifest && !result.manifest->releaseNotes.isEmpty()) {
        rows << row(QStringLiteral("更新说明"), true);
        for (const QString& note : result.manifest->releaseNotes) {
            rows << row(QStringLiteral("• ") + note);
        }
    }
    return rows;
}

QVariantMap GuiUpdatePrompt::dialogProperties(const AppUpdateCheckResult& result)
{
    return {{QStringLiteral("title"), QStringLiteral("发现新版本")},
            {QStringLiteral("look"), QStringLiteral("shell")},
            {QStringLiteral("rows"), dialogRows(result)},
            {QStringLiteral("buttons"), QVariantList{button(QStringLiteral("稍后"), QStringLiteral("later"), false),
                                                     button(QStringLiteral("前往更新"), QStringLiteral("update"), true)}}};
}

// The result is taken by value because the coroutine still needs it after the caller has moved on.
QCoro::Task<void> GuiUpdatePrompt::showGuiUpdateDialog(AppUpdateCheckResult result)
{
    QPointer<GuiUpdatePrompt> self(this);
    const std::optional<PlatformUpdateInfo> info = result.platformInfo();
    if (_guiUpdateDialogVisible || !info || !_navigator) {
        co_return;
    }
    QPointer<AppNavigator> navigator = _navigator;
    _guiUpdateDialogVisible = true;
    // The dialog is closed by its own handle; the navigator closes it too when it goes.
    const QVariant answer = co_await navigator->showDialog(
        dialogUrl(u"ConfirmDialog"), dialogProperties(result));
    if (!self) {
        co_return;
    }
    // Cleared before the link opens, so a slow browser start does not block another dialog. A
    // dialog closed without an answer gives an empty string and ends below.
    _guiUpdateDialogVisible = false;
    if (answer.toString() != QLatin1String("update")) {
        co_return;
    }
    try {
        co_await _updateService->openUpdateUrl(info->url.toString());
    } catch (const AppUpdateServiceException& error) {
        if (self && navigator) {
            navigator->showSnackBar(QStringLiteral("打开更新链接失败：") + error.message(), 4000, NoticeKind::error);
        }
    }
}
