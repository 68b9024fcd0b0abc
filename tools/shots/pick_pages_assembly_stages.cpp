/*
 * Stage drivers for the assembly task page, entered by name in the tool's page registry. Each
 * driver first takes the state object from the shown page and points it at the fake workstation.
 * It then runs that state's own tasks and, except for the open stage, logs the labels and messages
 * they left. Drivers share nothing with each other, so every stage that needs a plan makes its
 * own.
 */
#include "pick_pages_stages.h"

#include "screens/assembly_task_screen.h"

#include <QCoroTimer>
#include <QElapsedTimer>

// The assembly page's stages: "open", "check" (the service check), "one-click" (a whole plan:
// every stage complete, eight key frames), "executing" (a plan run on its way to the place pose)
// and "executed".
namespace {

AssemblyTaskScreenState* assemblyState(PickPageShot& shot)
{
    auto* state = qobject_cast<AssemblyTaskScreenState*>(shot.page->property("pageState").value<QObject*>());
    if (state) {
        state->setServiceUrl(shot.workstation.baseUrl());
    }
    return state;
}

void report(AssemblyTaskScreenState* state, const QString& stage)
{
    qInfo().noquote() << "stage" << stage << "label:" << state->currentStageLabel() << "busy:" << state->busyLabel()
                      << "info:" << state->infoMessage() << "error:" << state->errorMessage()
                      << "overlays:" << state->overlays().size();
}

QCoro::Task<void> check(PickPageShot& shot)
{
    AssemblyTaskScreenState* state = assemblyState(shot);
    co_await state->refreshHealthTask();
    report(state, QStringLiteral("check"));
}

QCoro::Task<void> oneClick(PickPageShot& shot)
{
    AssemblyTaskScreenState* state = assemblyState(shot);
    co_await state->oneClickTask();
    report(state, QStringLiteral("one-click"));
}

QCoro::Task<void> executing(PickPageShot& shot)
{
    AssemblyTaskScreenState* state = assemblyState(shot);
    co_await state->oneClickTask();
    // Not awaited, unlike executePlanTask() in executed(): the loop below has to watch the run
    // while it is still moving.
    state->executePlan();
    // Grabbed on the way to the place pose, after the pre-grasp review.
    QElapsedTimer waited;
    waited.start();
    // Ends on the wanted label, when the run stops being busy, or after 60 s. It relies on busy()
    // being true once executePlan() returns, otherwise it would end at once.
    while (waited.elapsed() < 60000 && state->busy() && !state->busyLabel().startsWith(QStringLiteral("移动到预放置位"))) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    report(state, QStringLiteral("executing"));
}

QCoro::Task<void> executed(PickPageShot& shot)
{
    AssemblyTaskScreenState* state = assemblyState(shot);
    co_await state->oneClickTask();
    co_await state->executePlanTask();
    report(state, QStringLiteral("executed"));
}

QCoro::Task<void> open(PickPageShot& shot)
{
    // Called only to set the service address; no task is started.
    assemblyState(shot);
    co_return;
}

}  // namespace

void registerAssemblyStages()
{
    addPickPage(QStringLiteral("assembly"), QUrl(QStringLiteral("qrc:/Quillmoor/screens/AssemblyTaskScreen.qml")),
                {
                    {QStringLiteral("open"), open},
                    {QStringLiteral("check"), check},
                    {QStringLiteral("one-click"), oneClick},
                    {QStringLiteral("executing"), executing},
                    {QStringLiteral("executed"), executed},
                });
}
