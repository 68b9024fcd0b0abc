// The print-bed page's view is wired to its state: the buttons reach it, the drop-downs show the
// catalogs, the banner shows the error in place of the info, the chips follow the ready check,
// and the body's width picks one or two columns.
#include "support/fake_workstation_service.h"
#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "support/reachability.h"
#include "support/recording_communicator.h"
#include "support/scroll_checks.h"
#include "support/shell_pages.h"
#include "support/test_host.h"

#include "communication/robot_communicator.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "screens/print_bed_pickup_screen.h"
#include "support/test_class.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

namespace {

QPoint centreOf(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

QByteArray pageInWindow(int width)
{
    return "import QtQuick\nimport QtQuick.Window\nimport Quillmoor\n"
           "Window { width: " + QByteArray::number(width) + "; height: 900; visible: true\n"
           "  PrintBedPickupScreen { objectName: \"printBedScreen\"; anchors.fill: parent } }\n";
}

QRectF sceneRect(QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

}  // namespace

class TestPrintBedPageQml : public QObject {
    Q_OBJECT
private slots:
    void buttonsReachTheState()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        FakeWorkstationService workstation;
        QVERIFY(workstation.start(testHost()));
        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(pageInWindow(1400));
        QVERIFY(window);
        QVERIFY(host.show());
        auto* page = host.item("printBedScreen")->property("pageState").value<PrintBedPickupScreenState*>();
        QVERIFY(page);
        page->setServiceUrl(workstation.baseUrl());
        QCOMPARE(host.item("featureAppBar") != nullptr, true);
        QVERIFY(!host.item("statusBanner")->isVisible());
        QCOMPARE(host.item("stageLine")->property("text").toString(),
                 QStringLiteral("A1 样例流程：ready gate -> scan -> estimate -> pickup plan"));
        QVERIFY(!host.item("oneClick")->isEnabled());  // no arm selected
        QVERIFY(!host.item("execute")->isEnabled());

        // "检查就绪" without a printer: the red banner at once.
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(host.item("checkReady")));
        QTRY_COMPARE(host.item("bannerText")->property("text").toString(), QStringLiteral("请先选择打印机"));
        QCOMPARE(host.item("bannerText")->property("color").value<QColor>(), QColor(0xFF, 0x8A, 0x80));

        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(host.item("refreshCatalogs")));
        QTRY_COMPARE(host.item("printerChoice")->property("displayText").toString(), QStringLiteral("printer_1"));
        QCOMPARE(host.item("recipeChoice")->property("displayText").toString(), QStringLiteral("单件直取"));
        QCOMPARE(host.item("bannerText")->property("text").toString(), QStringLiteral("打印机与工艺已刷新"));
        QCOMPARE(host.item("bannerText")->property("color").value<QColor>(), QColor(0xB9, 0xF6, 0xCA));
        QVERIFY(host.item("selectionSummary")->isVisible());

        // The fake is not ready until marked: the chips follow each reply.
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(host.item("checkReady")));
        QTRY_COMPARE(host.item("bannerText")->property("text").toString(), QStringLiteral("打印机尚未就绪"));
        QVERIFY(host.item("readyChips")->isVisible());
        QVERIFY(host.item("readyReasons")->isVisible());
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(host.item("markReady")));
        QTRY_COMPARE(host.item("bannerText")->property("text").toString(), QStringLiteral("已人工标记打印机 ready"));
        QCOMPARE(page->readyChips().value(0).toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Ready"));
        QCOMPARE(host.item("stageLabel")->property("text").toString(), QStringLiteral("等待取件规划"));

        scope.set(selectedRobotProvider,
                  std::optional<SelectedRobot>(SelectedRobot{{QStringLiteral("ip"), testHost().toString()}}));
        QTRY_VERIFY(host.item("oneClick")->isEnabled());

        // The pointer over the 3D view stops the page's scrolling.
        QQuickItem* list = host.item("printBedList");
        QVERIFY(list->property("interactive").toBool());
        page->setPointerInScene(true);
        QVERIFY(!list->property("interactive").toBool());
        VERIFY_ONLY_PLAIN_TEXT(host.root());
    }

    // The banner stays at the page's top; a message that arrives while the operator is at the
    // buttons further down scrolls it into view.
    void bannerComesIntoView()
    {
        ProviderScope scope;
        QmlTestHost host;
        // One column: the page is much taller than the window.
        QQuickWindow* window = host.loadWindow(pageInWindow(1000));
        QVERIFY(window);
        QVERIFY(host.show());
        auto* page = host.item("printBedScreen")->property("pageState").value<PrintBedPickupScreenState*>();
        QVERIFY(page);
        QQuickItem* list = host.item("printBedList");
        const auto end = [list] { return list->property("contentHeight").toReal() - list->height(); };
        QTRY_VERIFY(end() > 300);
        list->setProperty("contentY", end());
        QQuickItem* banner = host.item("statusBanner");
        QVERIFY(!sceneRect(list).intersects(sceneRect(banner)) || !banner->isVisible());

        page->checkReady();  // no printer chosen: refused at once
        QTRY_COMPARE(host.item("bannerText")->property("text").toString(), QStringLiteral("请先选择打印机"));
        QTRY_VERIFY2(sceneRect(list).contains(sceneRect(banner)),
                     qPrintable(QStringLiteral("contentY %1").arg(list->property("contentY").toReal())));
    }

    // Where the operator works the page stays: a success never scrolls it; a failure brings the
    // banner into view without taking the pressed button out of it.
    void pressesKeepTheOperatorsPlace()
    {
        ProviderScope scope;
        FakeWorkstationService workstation;
        QVERIFY(workstation.start(testHost()));
        QmlTestHost host;
        // One column: the page is much taller than the window.
        QQuickWindow* window = host.loadWindow(pageInWindow(1000));
        QVERIFY(window);
        QVERIFY(host.show());
        auto* page = host.item("printBedScreen")->property("pageState").value<PrintBedPickupScreenState*>();
        QVERIFY(page);
        page->setServiceUrl(workstation.baseUrl());
        QQuickItem* list = host.item("printBedList");
        QQuickItem* banner = host.item("statusBanner");
        QTRY_VERIFY(list->property("contentHeight").toReal() > list->height() + 300);

        // "检查就绪" near the view's bottom, no printer chosen: refused at once.
        QQuickItem* checkReady = host.item("checkReady");
        scrollchecks::scrollToShow(list, checkReady, list->height() - checkReady->height() - 20);
        QTest::mouseClick(window, Qt::LeftButton, {}, scrollchecks::centreOf(checkReady));
        QTRY_COMPARE(host.item("bannerText")->property("text").toString(), QStringLiteral("请先选择打印机"));
        QTRY_VERIFY2(scrollchecks::failureShownBeside(list, banner, checkReady).isEmpty(),
                     qPrintable(scrollchecks::failureShownBeside(list, banner, checkReady)));

        // "刷新打印机/工艺" in the middle of the view, the banner above it out of view: the
        // answer changes the banner and nothing moves.
        QQuickItem* refresh = host.item("refreshCatalogs");
        scrollchecks::scrollToShow(list, refresh, list->height() / 2);
        QVERIFY(!scrollchecks::inView(list, banner));
        const qreal at = list->property("contentY").toReal();
        QTest::mouseClick(window, Qt::LeftButton, {}, scrollchecks::centreOf(refresh));
        QTRY_COMPARE(host.item("bannerText")->property("text").toString(), QStringLiteral("打印机与工艺已刷新"));
        // Room for a scroll that must not come (it would follow the next frame).
        QTest::qWait(300);
        QCOMPARE(list->property("contentY").toReal(), at);
        QVERIFY(scrollchecks::inView(list, refresh));
    }

    void layoutByBodyWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("twoColumns");
        QTest::newRow("1179: one column") << 1179 << false;
        QTest::newRow("1180: two columns") << 1180 << true;
    }
    void layoutByBodyWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, twoColumns);
        ProviderScope scope;
        QmlTestHost host;
        QVERIFY(host.loadWindow(pageInWindow(width)));
        QVERIFY(host.show());
        const QRectF controls = sceneRect(host.item("controlsColumn"));
        const QRectF results = sceneRect(host.item("resultsColumn"));
        const QRectF summary = sceneRect(host.item("summaryCards"));
        const QRectF scene = sceneRect(host.item("sceneCard"));
        const QRectF service = sceneRect(host.item("serviceCard"));
        const QRectF workflow = sceneRect(host.item("workflowCard"));
        if (twoColumns) {
            QVERIFY(controls.right() < results.left());
            QCOMPARE(controls.top(), results.top());
            QVERIFY(qAbs(controls.width() / results.width() - 10.0 / 12.0) < 0.01);
        } else {
            // Summary cards, scene, service ... workflow: one column, full width.
            QVERIFY(summary.bottom() <= scene.top());
            QVERIFY(scene.bottom() <= service.top());
            QVERIFY(service.bottom() <= workflow.top());
            QCOMPARE(controls.width(), results.width());
            QCOMPARE(controls.left(), results.left());
        }
        QCOMPARE(itemsNamed(host.root(), QStringLiteral("summaryValue")).size(), 4);
    }

    // In the station's own window, opened from the shell at the size the operator has: every
    // card in its place on first show, and after catalogs, the ready check and every resize.
    void reachableInShell_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1200x800") << QSize(1200, 800);
        QTest::newRow("1500x940") << QSize(1500, 940);
        QTest::newRow("1024x700") << QSize(1024, 700);
    }
    void reachableInShell()
    {
        QFETCH(QSize, size);
        ProviderScope scope;
        FakeWorkstationService workstation;
        QVERIFY(workstation.start(testHost()));
        scope.set(communicatorProvider, RobotCommunicatorPtr(std::make_shared<RecordingCommunicator>()));
        scope.set(selectedRobotProvider,
                  std::optional<SelectedRobot>(SelectedRobot{{QStringLiteral("ip"), testHost().toString()}}));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        QmlTestHost host;
        QQuickWindow* window = shellpages::showMain(host, size);
        QVERIFY(window);
        QQuickItem* screen = shellpages::pushScreen(host, QStringLiteral("PrintBedPickupScreen.qml"));
        QVERIFY(screen);
        VERIFY_REACHABLE_AS_SHOWN(window);
        VERIFY_REACHABLE(window);

        auto* page = screen->property("pageState").value<PrintBedPickupScreenState*>();
        QVERIFY(page);
        page->setServiceUrl(workstation.baseUrl());
        page->refreshCatalogs();
        QTRY_COMPARE(host.item("printerChoice")->property("displayText").toString(), QStringLiteral("printer_1"));
        page->checkReady();
        QTRY_VERIFY(host.item("readyReasons")->isVisible());
        reachability::settle(window);
        VERIFY_REACHABLE(window);
    }
};

QUILLMOOR_TEST_MAIN(TestPrintBedPageQml)
#include "test_print_bed_page_qml.moc"
