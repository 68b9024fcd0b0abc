/*
 * Loads the root view into a test window and checks that what it draws follows the shell state.
 * The tests here create a provider scope first and then the host. They load the main window, find
 * the state object in it and drive it by writing provider cells or calling its methods. The view
 * catches up through the event loop, so many results are polled with a timeout before they are
 * compared. Data functions feed rows to the tests that repeat one path for several tabs, sizes or
 * notice kinds.
 */
#include "main/my_app_state.h"
#include "navigation/app_navigator.h"
#include "platform/host_service_registry.h"
#include "providers/settings_dir_provider.h"
#include "screens/block_programming_screen.h"
#include "file_dialogs_plugin.h"
#include "providers/camera_preview_provider.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "support/reachability.h"
#include "support/shell_pages.h"
#include "support/test_class.h"

#include <QFont>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Body text (15 text units on a desktop) in logical pixels at a window size of the desktop class.
double bodyTextAt(QSize size)
{
    // Text follows the width alone: 1200 wide gives 15, 1800 gives 22.5, whatever the height. The
    // divisor is the design width of the desktop class, so the result is wrong for windows under
    // 1024 wide.
    return 15.0 * size.width() / 1200.0;
}

// The dialog's class is private to Qt, so it is recognised by class name and its `opened` property
// is read by name. The result is null while no dialog is open, which lets a caller poll this
// function until one appears.
QObject* openFileDialog(QQuickWindow* window)
{
    for (QObject* object : window->findChildren<QObject*>()) {
        if (object->inherits("QQuickFileDialogImpl") && object->property("opened").toBool()) {
            return object;
        }
    }
    return nullptr;
}

}  // namespace

// The root view loads and is wired to its state: the five tabs of the wide layout show.
class TestShellQml : public QObject {
    Q_OBJECT
private slots:
    void mainShowsTheTabs()
    {
        // Any QML warning (binding error, missing type or font property) fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        // Declared before the host so that it is destroyed after it. The loaded view and its state
        // then never outlive the cells they read. The other tests here keep the same order.
        ProviderScope scope;
        QmlTestHost host;
        QQuickWindow* window = host.loadMain();
        QVERIFY(window);
        QVERIFY(!window->isVisible());  // the entry routine shows it once sized

        QStringList labels;
        // The lambda is called inside the macro's expression, so each retry walks the item tree
        // again. No link is set up in this test, hence five tabs and not the six that come with a
        // camera.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Emptied on each try. Otherwise labels from an early, partial pass would add up
                // and the size could never settle at 5.
                labels.clear();
                for (QQuickItem* item : itemsNamed(window->contentItem(), QStringLiteral("navLabel"))) {
                    labels << item->property("text").toString();
                }
                return labels.size() == 5;
            }(),
            5000);
        QCOMPARE(labels, (QStringList{"连接", "关节", "姿态", "交互", "应用"}));
        VERIFY_ONLY_PLAIN_TEXT(window->contentItem());

        // Icons are glyphs above U+FFFF.
        const QList<QQuickItem*> refreshButtons = itemsNamed(window->contentItem(), QStringLiteral("refreshButton"));
        QCOMPARE(refreshButtons.size(), 1);
        QQuickItem* refresh = refreshButtons.constFirst();
        auto* icon = refresh->property("contentItem").value<QQuickItem*>();
        QVERIFY(icon);
        // One code point, but two QChars in the string: U+F0450 is stored as the surrogate pair
        // DB81 DC50. A char16_t literal could not hold it, so it is built from UCS-4 with a length
        // of 1.
        QCOMPARE(icon->property("text").toString(), QString::fromUcs4(U"\U000F0450", 1));
    }

    // One rule for sizes: a control that gives its label no size of its own (a switch, a text
    // field, the file dialog's buttons and rows) writes body text in text units, as the page's
    // own body texts do, at every station size.
    void controlsWriteBodyText_data()
    {
        QTest::addColumn<QSize>("size");
        // One row per station size, tagged like "1280x800", so that a failure names the size it
        // happened at.
        for (const QSize& size : reachability::stationSizes()) {
            QTest::newRow(qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()))) << size;
        }
    }
    void controlsWriteBodyText()
    {
        QFETCH(QSize, size);
        QTemporaryDir dir;
        FileDialogsPlugin files;
        HostServiceRegistry platform;
        // The registry is given a plain pointer. The plugin and the registry are therefore
        // declared before the scope and the host, and outlive both.
        platform.fileDialogs = &files;
        ProviderScope scope{&platform};
        // The directory is deleted when `dir` goes out of scope, which happens after the host and
        // the scope are gone.
        scope.set(settingsDirProvider, dir.path());
        shellpages::connectRecorded(scope);
        QmlTestHost host;
        QQuickWindow* window = shellpages::showMain(host, size);
        QVERIFY(window);
        // QFont gives pixelSize() as a whole number, and as -1 when the font was set in points, so
        // a control sized in points fails the comparisons below.
        const auto textSize = [](const QObject* item) { return item->property("font").value<QFont>().pixelSize(); };

        QVERIFY(shellpages::pushScreen(host, QStringLiteral("TrajectoryTeachingScreen.qml")));
        const int body = textSize(host.item(QStringLiteral("speedText")));
        // The expected size can be a fraction while the font's is whole, so a difference below 1
        // is allowed: a width of 1366 gives 17.075, and both 17 and 18 pass. The controls after
        // this are compared with `body` exactly, so the rounding must be the same for them.
        QVERIFY2(qAbs(body - bodyTextAt(size)) < 1, qPrintable(QString::number(body)));
        QCOMPARE(textSize(host.item(QStringLiteral("loopSwitch"))), body);

        QQuickItem* blocks = shellpages::pushScreen(host, QStringLiteral("BlockProgrammingScreen.qml"));
        QVERIFY(blocks);
        QCOMPARE(textSize(host.item(QStringLiteral("programName"))), body);

        auto* state = blocks->property("pageState").value<BlockProgrammingScreenState*>();
        QVERIFY(state);
        state->loadProgram();
        QObject* dialog = nullptr;
        // The assignment sits inside the polled expression, so `dialog` keeps the very object that
        // ended the wait.
        QTRY_VERIFY((dialog = openFileDialog(window)) != nullptr);
        reachability::settle(window);
        QList<QQuickItem*> parts;
        // This search goes by QObject ownership, not by visual parent. Hidden parts are left out
        // by the test below, so buttons the dialog does not show at the moment are not held to the
        // rule.
        for (QQuickItem* item : dialog->findChildren<QQuickItem*>()) {
            if (item->isVisible() && (item->inherits("QQuickAbstractButton") || item->inherits("QQuickItemDelegate"))) {
                parts << item;
            }
        }
        // With an empty list the loop below would pass without having compared anything.
        QVERIFY(!parts.isEmpty());
        for (const QQuickItem* part : parts) {
            QVERIFY2(textSize(part) == body, qPrintable(QStringLiteral("%1: %2").arg(part->metaObject()->className()).arg(textSize(part))));
        }
        // Called by name because the class has no public header. The dialog is closed while the
        // window, the plugin and the directory still exist.
        QMetaObject::invokeMethod(dialog, "reject");
    }

    // The view follows the state and the navigator: pages pushed on the StackView, dialogs
    // shown by the dialog host, both gone after a goConnectionPage command.
    void viewFollowsNavigator()
    {
        // QTest drops these patterns when a test function ends, so each test that wants them sets
        // them again. A warning that names a page on disk, such as the two written below, does not
        // contain "qrc:/" and does not match.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The page and the dialog are real files loaded through file URLs. `dir` is declared ahead
        // of the host so that they stay on disk as long as the view does.
        const QString pagePath = dir.filePath(QStringLiteral("Page.qml"));
        const QString dialogPath = dir.filePath(QStringLiteral("TestDialog.qml"));
        writeFile(pagePath, "import QtQuick\nItem { objectName: \"pushedPage\" }\n");
        writeFile(dialogPath,
                  "import QtQuick\nimport QtQuick.Controls\n"
                  "Dialog { objectName: \"testDialog\"; property var handle; title: \"t\" }\n");

        ProviderScope scope;
        QmlTestHost host;
        QQuickWindow* window = host.loadMain();
        QVERIFY(window);
        auto* state = host.find<MyAppState>();
        QVERIFY(state);

        // The joint tab holds the joint page; without a working link it shows only its notice.
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        // The status text makes the link count as connected but leaves the selection on tab 0. It
        // is this call that selects tab 1.
        state->onConnected();
        QTRY_COMPARE_WITH_TIMEOUT(state->selectedIndex(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(hasText(window->contentItem(), QStringLiteral("未连接机器人")), 5000);

        const QList<QQuickItem*> stacks = itemsNamed(window->contentItem(), QStringLiteral("pageStack"));
        QCOMPARE(stacks.size(), 1);
        QQuickItem* stack = stacks.constFirst();
        state->navigator()->push(QUrl::fromLocalFile(pagePath));
        // The depth counts the root page too, so one pushed page takes it from 1 to 2.
        QTRY_COMPARE_WITH_TIMEOUT(stack->property("depth").toInt(), 2, 5000);
        // Held weakly because the handle may be deleted once its dialog has closed. The last check
        // accepts both a deleted handle and one that is no longer open.
        QPointer<DialogHandle> handle = state->navigator()->openDialog(QUrl::fromLocalFile(dialogPath));
        // A Dialog is a QObject and not an item, so it is looked up among the window's object
        // children instead of in the item tree.
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QObject*>(QStringLiteral("testDialog")), 5000);

        // One command has to undo both the push and the dialog, and also bring the selection back
        // to tab 0.
        scope.set(appShellCommandProvider, std::optional(AppShellCommand::goConnectionPage));
        QTRY_COMPARE_WITH_TIMEOUT(stack->property("depth").toInt(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QObject*>(QStringLiteral("testDialog")), 5000);
        QCOMPARE(state->selectedIndex(), 0);
        QVERIFY(!handle || !handle->isOpen());
    }

    // Each tab shows its own page with the shell's settings, made anew when the tab comes back
    // after another page was shown in between.
    void eachTabShowsItsPage_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariantMap>("settings");
        // False means that the navigator is not checked for that page, not that the page must lack
        // one.
        QTest::addColumn<bool>("takesNavigator");
        const QVariantMap inset{{QStringLiteral("bottomInset"), 64.0}};
        QTest::newRow("joint") << 1 << "joint" << "JointControlScreen"
                               << QVariantMap{{QStringLiteral("fromShell"), true}, {QStringLiteral("bottomInset"), 64.0}}
                               << false;
        QTest::newRow("pose") << 2 << "pose" << "PoseControlScreen" << inset << true;
        QTest::newRow("interactive") << 3 << "interactive" << "InteractiveControlScreen" << inset << false;
        QTest::newRow("camera") << 4 << "camera" << "CameraViewScreen" << inset << false;
        // The function page is tab 5 here because the camera's tab takes index 4 while the link is
        // up. The rows with an empty settings map have no property values compared.
        QTest::newRow("functions") << 5 << "functions" << "FunctionPanelScreen" << QVariantMap{} << true;
        QTest::newRow("connection") << 0 << "connection" << "DiscoveryScreen" << QVariantMap{} << true;
    }
    void eachTabShowsItsPage()
    {
        QFETCH(int, tab);
        QFETCH(QString, page);
        QFETCH(QString, type);
        QFETCH(QVariantMap, settings);
        QFETCH(bool, takesNavigator);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        QmlTestHost host;
        QVERIFY(host.loadMain());
        auto* state = host.find<MyAppState>();
        QQuickItem* loader = host.item(QStringLiteral("pageLoader"));
        QVERIFY(state && loader);
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        state->onConnected();
        // Connected, the wide layout has six tabs: the camera's comes in with the link.
        QTRY_COMPARE_WITH_TIMEOUT(state->navItems().size(), std::size_t(6), 5000);

        // A type defined in QML gets a generated suffix on its class name, so the name is matched
        // by its beginning. The result is null while the loader is empty or still holds another
        // page, which makes it fit for polling.
        auto shown = [&]() -> QQuickItem* {
            auto* item = loader->property("item").value<QQuickItem*>();
            return item && QString::fromLatin1(item->metaObject()->className()).startsWith(type) ? item : nullptr;
        };
        // Any tab but the one under test would do. Tab 1 alternates with 2, all others with 1: for
        // tab 5 the taps run 5, 1, 5, 1.
        const int other = tab == 1 ? 2 : 1;
        // The first visit shows the page and ends with its destruction. The second proves that a
        // new one is made and gets the same settings and navigator again.
        for (int visit = 0; visit < 2; ++visit) {
            state->tapTab(tab);
            QTRY_COMPARE_WITH_TIMEOUT(state->currentPage(), page, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(shown(), 5000);
            // A QPointer turns null when its object is deleted. That is how the wait at the end of
            // the loop tells a destroyed page from one that is merely hidden.
            QPointer<QQuickItem> item = shown();
            for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
                QCOMPARE(item->property(it.key().toLatin1().constData()), it.value());
            }
            if (takesNavigator) {
                QCOMPARE(item->property("navigator").value<AppNavigator*>(), state->navigator());
            }
            if (visit == 0) {
                // Shown, each tab's page has every control in reach at the station's sizes.
                QVERIFY(host.show());
                reachability::settle(host.window());
                VERIFY_REACHABLE(host.window());
            }
            // Leaving the tab must delete the page. One kept alive out of sight would leave `item`
            // set and let the wait run out.
            state->tapTab(other);
            QTRY_VERIFY_WITH_TIMEOUT(!item, 5000);
        }
    }

    // The status bar and the floating camera window are loaded by file when first shown:
    // their values still follow the state and the window, and their signals still reach it.
    void partsLoadedByFileFollowTheState()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        QmlTestHost host;
        QQuickWindow* window = host.loadMain(QSize(1400, 900));
        QVERIFY(window);
        QVERIFY(host.show());
        auto* state = host.find<MyAppState>();
        QVERIFY(state);
        auto robot = [](const QString& cameraMode) {
            return std::optional<SelectedRobot>(
                SelectedRobot{{"serial", "S1"}, {"camera_connection_mode", cameraMode}});
        };
        // Written before the status, so that the link comes up with the camera already marked as
        // disconnected and no camera window is due yet.
        scope.set(selectedRobotProvider, robot(QStringLiteral("disconnected")));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        QTRY_VERIFY_WITH_TIMEOUT(state->connected(), 2000);
        // Tapped by hand, since a status text on its own does not leave tab 0.
        state->tapTab(1);
        QTRY_VERIFY_WITH_TIMEOUT(host.item(QStringLiteral("globalStatusBar")), 3000);
        // The pointer is used to the end of the test, so the bar has to stay loaded through the
        // mode change, the resize and the change of page. The new values must reach this same
        // item.
        QQuickItem* bar = host.item(QStringLiteral("globalStatusBar"));
        QCOMPARE(bar->property("cameraMode").toString(), QStringLiteral("disconnected"));
        QVERIFY(!bar->property("cameraAvailable").toBool());
        QCOMPARE(bar->property("windowWidth").toDouble(), 1400.0);
        QVERIFY(!host.item(QStringLiteral("floatingCameraWindow")));

        scope.set(selectedRobotProvider, robot(QStringLiteral("connected")));
        QTRY_COMPARE_WITH_TIMEOUT(bar->property("cameraMode").toString(), QStringLiteral("connected"), 2000);
        QVERIFY(bar->property("cameraAvailable").toBool());
        // Just the width changes. The bar reports window pixels as they are, 1400 and then 1300,
        // without design scaling.
        window->resize(1300, 900);
        QTRY_COMPARE_WITH_TIMEOUT(bar->property("windowWidth").toDouble(), 1300.0, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(host.item(QStringLiteral("floatingCameraWindow")), 3000);
        // The named item is the panel inside the loaded part. Its parent is the one that carries
        // `windowWidth` and `openFullPage`.
        QQuickItem* floating = host.item(QStringLiteral("floatingCameraWindow"))->parentItem();
        QVERIFY(floating);
        QCOMPARE(floating->property("windowWidth").toDouble(), 1300.0);

        // Invoked by name on the loaded item, as no C++ type for it is at hand. The page change
        // that follows shows that the connection back to the state was made.
        QVERIFY(QMetaObject::invokeMethod(floating, "openFullPage"));
        QTRY_COMPARE_WITH_TIMEOUT(state->currentPage(), QStringLiteral("camera"), 3000);
        QVERIFY(bar->property("cameraPageShown").toBool());
        // The window is unloaded on the camera page, so `floating` must not be used from here on.
        QTRY_VERIFY_WITH_TIMEOUT(!host.item(QStringLiteral("floatingCameraWindow")), 3000);
    }

    // The floating window over the function centre: a click on it reaches it alone. On its
    // header it does nothing; on its preview it opens the camera page; never a card beneath.
    void floatingWindowKeepsItsClicks_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("page");
        QTest::newRow("header") << QStringLiteral("floatingCameraHeader") << QStringLiteral("functions");
        QTest::newRow("preview") << QStringLiteral("floatingViewport") << QStringLiteral("camera");
    }
    void floatingWindowKeepsItsClicks()
    {
        QFETCH(QString, where);
        QFETCH(QString, page);
        ProviderScope scope;
        QmlTestHost host;
        // Exactly the desktop design size, so the width, height and text factors are all 1.
        QQuickWindow* window = host.loadMain(QSize(1200, 800));
        QVERIFY(window);
        QVERIFY(host.show());
        auto* state = host.find<MyAppState>();
        QVERIFY(state);
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(SelectedRobot{
                                             {"serial", "S1"}, {"camera_connection_mode", "connected"}}));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        QTRY_VERIFY_WITH_TIMEOUT(state->connected(), 2000);
        scope.get(cameraPreviewOverlayProvider).show();
        // Index 5 is the function page only while the camera's tab fills index 4, so the robot
        // record and the status have to be in place first.
        state->tapTab(5);
        QTRY_COMPARE_WITH_TIMEOUT(state->currentPage(), QStringLiteral("functions"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(host.item(QStringLiteral("floatingCameraWindow")), 3000);
        QQuickItem* panel = host.item(QStringLiteral("floatingCameraWindow"));
        // Being loaded is not enough: a panel without a width has no geometry yet, and the click
        // point worked out below would be meaningless.
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible() && panel->width() > 0, 3000);
        reachability::settle(window);

        // Every spot of the window that has a card beneath it would do; the card's own tap
        // would push a page.
        QQuickItem* target = host.item(where);
        QVERIFY(target);
        // The point is relative to the target, so it follows the panel's size: a header 300 wide
        // and 40 high is hit at (135, 20).
        const QPointF local = where == QStringLiteral("floatingCameraHeader")
                                  ? QPointF(target->width() * 0.45, target->height() / 2)
                                  : QPointF(target->width() / 2, target->height() / 2);
        const QPoint at = target->mapToScene(local).toPoint();
        // childAt() looks at the direct children of the content item. It shows that the point
        // falls on something in the window, not which nested item gets the click.
        QVERIFY2(window->contentItem()->childAt(at.x(), at.y()), "nothing under the click");
        QStringList pushed;
        // Connected before the click so that no push is missed. File names are collected instead
        // of a count, so a failure names the page that was opened.
        connect(state->navigator(), &AppNavigator::routePushed, this,
                [&pushed](const QUrl& page, const QVariantMap&) { pushed << page.fileName(); });
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        // In the header row this passes at once, because "functions" is already the current page.
        // The pause and the second comparison at the end give an unwanted change time to show.
        QTRY_COMPARE_WITH_TIMEOUT(state->currentPage(), page, 3000);
        QTest::qWait(300);  // a card's tap would push its page by now
        QCOMPARE(pushed.join(","), QString());
        // Depth 1 is the root page alone.
        QCOMPARE(state->navigator()->depth(), 1);
        QCOMPARE(state->navigator()->openDialogCount(), 0);
        QCOMPARE(state->currentPage(), page);
    }

    // A connected tab whose link drops shows the placeholder page with its title.
    void droppedLinkShowsThePlaceholder()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        QmlTestHost host;
        QVERIFY(host.loadMain());
        auto* state = host.find<MyAppState>();
        QQuickItem* loader = host.item(QStringLiteral("pageLoader"));
        QVERIFY(state && loader);
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        state->onConnected();
        QTRY_COMPARE_WITH_TIMEOUT(state->currentPage(), QStringLiteral("joint"), 5000);

        scope.set(connectionStatusProvider, QStringLiteral("未连接"));
        QTRY_COMPARE_WITH_TIMEOUT(state->currentPage(), QStringLiteral("placeholder"), 5000);
        // `currentPage` belongs to the state, while the item is made by the loader in the view, so
        // the item gets a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(loader->property("item").value<QQuickItem*>(), 5000);
        auto* item = loader->property("item").value<QQuickItem*>();
        QVERIFY(QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("PlaceholderScreen")));
        QCOMPARE(item->property("title").toString(), QStringLiteral("请先连接设备"));
    }

    // A notice shows in the snack bar in the theme's colour for its kind.
    void noticeTakesTheThemeColour_data()
    {
        QTest::addColumn<NoticeKind>("kind");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("success") << NoticeKind::success << QColor(0x4C, 0xAF, 0x50);
        QTest::newRow("warning") << NoticeKind::warning << QColor(0xFF, 0x98, 0x00);
    }
    void noticeTakesTheThemeColour()
    {
        QFETCH(NoticeKind, kind);
        QFETCH(QColor, colour);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        QmlTestHost host;
        QVERIFY(host.loadMain());
        auto* state = host.find<MyAppState>();
        QQuickItem* snackBar = host.item(QStringLiteral("snackBar"));
        QVERIFY(state && snackBar);
        state->navigator()->showSnackBar(QStringLiteral("已安全断开连接"), 4000, kind);
        // Read straight after the call without a wait: the snack bar has to take its text and
        // colour within showSnackBar().
        QVERIFY(snackBar->property("visible").toBool());
        QCOMPARE(snackBar->property("color").value<QColor>(), colour);
    }

private:
    // QVERIFY returns from this helper only. After a failed open the test is marked as failed, but
    // its caller carries on with a missing file. The QFile destructor flushes and closes the file,
    // so the content is on disk on return.
    static void writeFile(const QString& path, const char* text)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Searches depth first, comparing whole texts and ignoring visibility, so a match may be a
    // hidden item. An item without a `text` property reads as an empty string, so searching for an
    // empty text would match such an item.
    static bool hasText(QQuickItem* root, const QString& text)
    {
        if (root->property("text").toString() == text) {
            return true;
        }
        for (QQuickItem* child : root->childItems()) {
            if (hasText(child, text)) {
                return true;
            }
        }
        return false;
    }
};

QUILLMOOR_TEST_MAIN(TestShellQml)
#include "test_shell_qml.moc"
