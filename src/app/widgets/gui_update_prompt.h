#pragma once

#include "services/app_update_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <memory>

class AppNavigator;

// The shell's update prompt: one check per start of the application, and a dialog with a
// button that opens the download when a newer version exists.
class GuiUpdatePrompt : public QObject {
    Q_OBJECT
public:
    GuiUpdatePrompt(std::unique_ptr<AppUpdateService> service, AppNavigator& navigator, QObject* parent = nullptr);

    QCoro::Task<void> checkForGuiUpdateOnStartup();
    QCoro::Task<void> showGuiUpdateDialog(AppUpdateCheckResult result);

    bool checkStarted() const { return _guiUpdateCheckStarted; }
    bool dialogVisible() const { return _guiUpdateDialogVisible; }

    // The lines of the dialog (exposed for tests): [{text, strong}].
    static QVariantList dialogRows(const AppUpdateCheckResult& result);
    static QVariantMap dialogProperties(const AppUpdateCheckResult& result);

private:
    std::unique_ptr<AppUpdateService> _updateService;
    QPointer<AppNavigator> _navigator;
    bool _guiUpdateCheckStarted = false;
    bool _guiUpdateDialogVisible = false;
};
