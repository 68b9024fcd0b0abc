/*
 * Brings up the shell's window for tests of its pages. connectRecorded only fills the scope;
 * showMain loads the window and waits for its tabs; pushScreen needs the MyAppState and page stack
 * of a window loaded before. The last two report failure as null.
 */
#include "shell_pages.h"

#include "test_wait.h"

#include "main/my_app_state.h"
#include "navigation/app_navigator.h"
#include "support/connected_shell.h"
#include "support/reachability.h"
#include "support/recording_communicator.h"

#include <QTest>

namespace shellpages {

void connectRecorded(ProviderScope& scope)
{
    setConnectedCells(scope, std::make_shared<RecordingCommunicator>(),
                      SelectedRobot{{QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
                                    {QStringLiteral("serial"), QStringLiteral("TEST01")}});
}

QQuickWindow* showMain(QmlTestHost& host, QSize size)
{
    QQuickWindow* window = host.loadMain(size);
    if (!window || !host.show()) {
        return nullptr;
    }
    auto* state = host.find<MyAppState>();
    // The window can be up before the tabs exist, so it is handed out only once navItems is
    // filled.
    if (!state || !testwait::until([state] { return !state->navItems().empty(); }, 5000)) {
        return nullptr;
    }
    reachability::settle(window);
    return window;
}

QQuickItem* pushScreen(QmlTestHost& host, const QString& file)
{
    auto* state = host.find<MyAppState>();
    QQuickItem* stack = host.item(QStringLiteral("pageStack"));
    if (!state || !stack) {
        return nullptr;
    }
    // Taken before the push: the old page already stands idle at x 0 and would otherwise pass for
    // the new one.
    auto* before = stack->property("currentItem").value<QQuickItem*>();
    AppNavigator* navigator = state->navigator();
    navigator->push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/") + file),
                    {{QStringLiteral("navigator"), QVariant::fromValue(navigator)}});
    QQuickItem* page = nullptr;
    // The stack's push transition runs before the page stands in place.
    const bool shown = testwait::until(
        [&] {
            page = stack->property("currentItem").value<QQuickItem*>();
            return page && page != before && !stack->property("busy").toBool() && page->x() == 0;
        },
        5000);
    if (!shown) {
        return nullptr;
    }
    reachability::settle(host.window());
    return page;
}

}  // namespace shellpages
