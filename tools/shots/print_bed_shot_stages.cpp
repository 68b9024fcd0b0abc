/*
 * Walks the print-bed page up to a named stage and logs the messages it ends with. A stage's place
 * in the ordered list sets how many steps run, so a later stage repeats the steps of the earlier
 * ones. Inserting or reordering a name therefore shifts the numeric thresholds in the walk.
 */
#include "print_bed_shot_stages.h"

#include "main/my_app_state.h"
#include "navigation/app_navigator.h"
#include "screens/print_bed_pickup_screen.h"
#include "utils/guarded_zone.h"

#include <QCoroTimer>
#include <QPointer>

const QStringList& printBedShotStages()
{
    static const QStringList stages{"open", "not-ready", "ready", "planned", "executing"};
    return stages;
}

QCoro::Task<bool> walkPrintBedPage(QQuickWindow* window, QString workstationUrl, QString stage)
{
    using namespace std::chrono_literals;
    // "planned" gives 3, so the steps for 1, 2 and 3 run and the one for 4 is skipped; an unknown
    // name gives -1.
    const int last = int(printBedShotStages().indexOf(stage));
    if (last < 0) {
        co_return false;
    }
    auto* appState = window->findChild<MyAppState*>();
    AppNavigator* navigator = appState->navigator();
    navigator->push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/PrintBedPickupScreen.qml")),
                    {{QStringLiteral("navigator"), QVariant::fromValue(navigator)}});
    co_await QCoro::sleepFor(800ms);
    QPointer<PrintBedPickupScreenState> page = window->findChild<PrintBedPickupScreenState*>();
    if (!page) {
        qWarning("print-bed page not found");
        co_return true;
    }
    page->setServiceUrl(workstationUrl);
    if (last >= 1) {
        co_await page->refreshCatalogsTask();
        co_await page->oneClickTask();  // stops at the gate: nobody marked the printer ready
    }
    if (last >= 2 && page) {
        co_await page->markReadyTask();
    }
    if (last >= 3 && page) {
        co_await page->oneClickTask();
        co_await QCoro::sleepFor(1500ms);  // the clouds load
    }
    if (last >= 4 && page) {
        // Spawned, not awaited: the walk goes on after 2.5 s and can return while the pickup is
        // still running.
        guarded_zone::spawn(page->executeTask());
        co_await QCoro::sleepFor(2500ms);
    }
    if (page) {
        qInfo().noquote() << "stage" << stage << "info:" << page->infoMessage() << "error:" << page->errorMessage()
                          << "busy:" << page->busyLabel();
    }
    co_return true;
}
