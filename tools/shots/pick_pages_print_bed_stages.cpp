#include "pick_pages_stages.h"

#include "screens/print_bed_pickup_screen.h"

#include <QCoroTimer>
#include <QElapsedTimer>

// The print-bed pickup page's stages: "open", "not-ready" (catalogs, then one-click stopped at
// the ready gate: the fake printer is not ready until marked), "ready" (then marked ready by
// hand), "one-click" (a whole plan: scan, estimate, plan, seven key frames) and "executing"
// (the pickup run on its way out of the printer).
namespace {

PrintBedPickupScreenState* printBedState(PickPageShot& shot)
{
    auto* state = qobject_cast<PrintBedPickupScreenState*>(shot.page->property("pageState").value<QObject*>());
    if (state) {
        state->setServiceUrl(shot.workstation.baseUrl());
    }
    return state;
}

void report(PrintBedPickupScreenState* state, const QString& stage)
{
    qInfo().noquote() << "stage" << stage << "label:" << state->stageLabel() << "busy:" << state->busyLabel()
                      << "info:" << state->infoMessage() << "error:" << state->errorMessage()
                      << "overlays:" << state->buildOverlays().size();
}

QCoro::Task<void> notReady(PickPageShot& shot)
{
    PrintBedPickupScreenState* state = printBedState(shot);
    co_await state->refreshCatalogsTask();
    co_await state->oneClickTask();
    report(state, QStringLiteral("not-ready"));
}

QCoro::Task<void> ready(PickPageShot& shot)
{
    PrintBedPickupScreenState* state = printBedState(shot);
    co_await state->refreshCatalogsTask();
    co_await state->oneClickTask();
    co_await state->markReadyTask();
    report(state, QStringLiteral("ready"));
}

QCoro::Task<void> printBedOneClick(PickPageShot& shot)
{
    PrintBedPickupScreenState* state = printBedState(shot);
    co_await state->refreshCatalogsTask();
    co_await state->markReadyTask();
    co_await state->oneClickTask();
    report(state, QStringLiteral("one-click"));
}

QCoro::Task<void> printBedExecuting(PickPageShot& shot)
{
    PrintBedPickupScreenState* state = printBedState(shot);
    co_await state->refreshCatalogsTask();
    co_await state->markReadyTask();
    co_await state->oneClickTask();
    state->executePlan();
    // Grabbed after the lift, on the way out of the printer.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000 && state->busy() && state->busyLabel() != QStringLiteral("退出打印机安全位")) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    report(state, QStringLiteral("executing"));
}

QCoro::Task<void> printBedOpen(PickPageShot& shot)
{
    printBedState(shot);
    co_return;
}

}  // namespace

void registerPrintBedStages()
{
    addPickPage(QStringLiteral("print-bed"), QUrl(QStringLiteral("qrc:/Quillmoor/screens/PrintBedPickupScreen.qml")),
                {
                    {QStringLiteral("open"), printBedOpen},
                    {QStringLiteral("not-ready"), notReady},
                    {QStringLiteral("ready"), ready},
                    {QStringLiteral("one-click"), printBedOneClick},
                    {QStringLiteral("executing"), printBedExecuting},
                });
}
