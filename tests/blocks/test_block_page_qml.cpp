/*
 * Drives the block programming page in a shown window with simulated clicks, drags and keys, then
 * checks the program held by the page state against the items on screen. Each test builds its own
 * View, which loads a small QML window around the page and takes the page state from the page
 * item. Input goes through the window or straight to the page state. Results that need the event
 * loop to settle are polled with the QTRY macros, while plain compares are used for what must
 * already hold.
 */
#include "navigation/app_navigator.h"
#include "providers/core/provider_scope.h"
#include "screens/block_programming_screen.h"
#include "support/dialog_answerer.h"
#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "widgets/standard_dialogs.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "support/qml_test_host.h"
#include "support/test_class.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

namespace {

// Drags of rows, (from, to) each.
using Drags = QList<std::pair<int, int>>;

// Scene coordinates are what the QTest mouse functions take for a window. The item must not be
// null; a lookup that can fail needs its own check first.
QPoint centreOf(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A missing item reads as an empty string, so a compare with the expected text fails instead of
// crashing the test.
QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

// The page in a shown window; the store's program text when one is given.
struct View {
    // Members are destroyed in reverse order: the host, which was given a pointer to the
    // navigator, goes before the answerer and the navigator they both refer to.
    ProviderScope scope;
    AppNavigator navigator;
    DialogAnswerer answerer{navigator};
    QmlTestHost host;
    QQuickWindow* window = nullptr;
    // Stays null when the window fails to load or show, which is why the tests check it before
    // anything else.
    BlockProgrammingScreenState* page = nullptr;

    explicit View(const QString& programText = {})
    {
        installStandardDialogs(navigator);
        // Must be set before the window loads, because the QML below resolves testNavigator while
        // it is being created.
        host.setContextProperty(QStringLiteral("testNavigator"), &navigator);
        // The program text is handed over as a window property rather than pasted into the QML
        // source, so the quotes and line breaks of its JSON need no escaping.
        window = host.loadWindow(
            "import QtQuick\nimport QtQuick.Window\nimport Quillmoor\n"
            "Window { id: testWindow; width: 1400; height: 900; visible: true\n"
            "  property string programText\n"
            "  BlockProgrammingScreen { objectName: \"blockScreen\"; anchors.fill: parent; navigator: testNavigator\n"
            "    programText: testWindow.programText } }\n",
            {{QStringLiteral("programText"), programText}});
        if (window && host.show()) {
            page = host.item(QStringLiteral("blockScreen"))->property("pageState").value<BlockProgrammingScreenState*>();
        }
    }
    // The event goes to the window at the item's centre, so whatever lies on top at that point
    // receives it, as with a real click.
    void click(QQuickItem* item) { QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(item)); }
    QQuickItem* item(const QString& name) const { return host.item(name); }
};

}  // namespace

// The three panels and the tool row wired to the page state.
class TestBlockPageQml : public QObject {
    Q_OBJECT
private slots:
    // Qt drops these patterns at the end of each test function, so they are set again before each
    // one. QML warnings carry the URL of their source, so a binding error in a qrc file fails the
    // test.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    // A palette tap appends and selects the block; the editors show the defaults; the panel's
    // delete clears the selection and the hint comes back.
    void paletteAddsAndPanelEdits()
    {
        View v;
        QVERIFY(v.page);
        QVERIFY(v.item(QStringLiteral("canvasEmpty"))->isVisible());
        QVERIFY(v.item(QStringLiteral("propertiesEmpty"))->isVisible());
        v.click(v.item(QStringLiteral("paletteEntry_3")));  // wait
        QTRY_COMPARE(v.page->blockCount(), 1);
        QCOMPARE(v.page->selectedIndexValue(), 0);
        QCOMPARE(textOf(v.item(QStringLiteral("blockCount"))), QStringLiteral("1 个积木"));
        QTRY_VERIFY(!v.item(QStringLiteral("propertiesEmpty"))->isVisible());
        QQuickItem* seconds = v.item(QStringLiteral("secondsSlider"));
        QVERIFY(seconds->isVisible());
        QCOMPARE(seconds->property("valueText").toString(), QStringLiteral("1.0s"));
        QCOMPARE(itemsNamed(v.host.root(), QStringLiteral("blockSummary")).size(), 1);
        QCOMPARE(textOf(itemsNamed(v.host.root(), QStringLiteral("blockSummary")).first()), QStringLiteral("1.0秒"));

        v.click(v.item(QStringLiteral("paletteEntry_1")));  // moveToPose
        QTRY_COMPARE(v.page->selectedIndexValue(), 1);
        QQuickItem* planMode = v.item(QStringLiteral("planMode"));
        QTRY_VERIFY(planMode->isVisible());
        // The choice is made by calling the control's own function with index 1, so this step does
        // not depend on where its segments are drawn.
        QVERIFY(QMetaObject::invokeMethod(planMode, "tap", Q_ARG(QVariant, 1)));
        QCOMPARE(v.page->program().blocks()[1].params()["planMode"].dump(), std::string("\"cartesian\""));
        const QList<QQuickItem*> readouts = itemsNamed(v.host.root(), QStringLiteral("poseReadout"));
        QCOMPARE(readouts.size(), 3);
        QCOMPARE(textOf(readouts[0]), QStringLiteral("-- mm"));

        // Selecting the first row by a tap, deleting it with its close button.
        QList<QQuickItem*> rows = itemsNamed(v.host.root(), QStringLiteral("blockDelete"));
        QCOMPARE(rows.size(), 2);
        // Acts on the selected block, index 1, so the wait block remains and nothing is selected
        // afterwards.
        v.click(v.item(QStringLiteral("propertiesDelete")));
        QTRY_COMPARE(v.page->blockCount(), 1);
        QCOMPARE(v.page->selectedIndexValue(), -1);
        QTRY_VERIFY(v.item(QStringLiteral("propertiesEmpty"))->isVisible());
        // Looked up again because the list above may still point to the item of the row just
        // removed.
        v.click(itemsNamed(v.host.root(), QStringLiteral("blockDelete")).first());
        QTRY_COMPARE(v.page->blockCount(), 0);
        QTRY_VERIFY(v.item(QStringLiteral("canvasEmpty"))->isVisible());
        VERIFY_ONLY_PLAIN_TEXT(v.host.root());
    }

    // A store program arrives as file text; values outside the editors' ranges are shown and
    // kept: showing a block writes nothing back.
    void fileValuesAreNotWrittenBack()
    {
        // Parsed here first so that the test holds the expected blocks; the page gets the
        // serialized form of the same program.
        const Program program = Program::deserialize(
            R"({"id":"p","name":"<i>店</i>","blocks":[)"
            R"({"id":"1","type":"moveJoint","params":{"jointId":9,"position":250.0,"allJoints":{"1":250.0,"2":1.0}}},)"
            R"({"id":"2","type":"wait","params":{"seconds":60.0}},)"
            R"({"id":"3","type":"moveToPose","params":{"x":-900.0,"z":900.0,"planMode":"up"}},)"
            R"({"id":"4","type":"gripper","params":{"position":3}},)"
            R"({"id":"5","type":"setSpeed","params":{"mode":"turbo"}}]})");
        View v(QString::fromUtf8(program.serialize()));
        QVERIFY(v.page);
        QCOMPARE(v.page->nameText(), QStringLiteral("<i>店</i>"));
        QCOMPARE(textOf(v.item(QStringLiteral("programName"))), QStringLiteral("<i>店</i>"));
        QList<QQuickItem*> rows = itemsNamed(v.host.root(), QStringLiteral("blockSummary"));
        QCOMPARE(rows.size(), 5);
        for (int i = 0; i < 5; ++i) {
            v.page->selectBlock(i);
            // Lets the panel's editors react to this block before the next is selected, so that an
            // editor writing back a clamped value would show up in the compare of the blocks
            // below.
            QCoreApplication::processEvents();
        }
        // The loop ends on index 4, the setSpeed block, so its editor showing proves the panel has
        // followed the selection.
        QTRY_VERIFY(v.item(QStringLiteral("speedChoice"))->isVisible());
        v.page->selectBlock(0);
        QTRY_VERIFY(v.item(QStringLiteral("linkedNote"))->isVisible());
        QCOMPARE(v.item(QStringLiteral("angleSlider"))->property("valueText").toString(), QStringLiteral("250.0°"));
        QCOMPARE(v.page->program().blocks(), program.blocks());

        // Moving the angle slider drops the multi-joint form.
        QQuickItem* slider = v.item(QStringLiteral("angleSlider"));
        // A press at 30% of the width is a real edit by the operator, unlike the selections above,
        // and so may change the block.
        QTest::mouseClick(v.window, Qt::LeftButton, {}, slider->mapToScene(QPointF(slider->width() * 0.3, slider->height() / 2)).toPoint());
        QTRY_VERIFY(!v.page->program().blocks()[0].params().contains("allJoints"));
        QTRY_VERIFY(!v.item(QStringLiteral("linkedNote"))->isVisible());
        // The joint number 9 survives the edit; only the angle was touched.
        QVERIFY(textOf(rows[0]).startsWith(QStringLiteral("J9 → ")));
        QCOMPARE(v.page->program().blocks()[1], program.blocks()[1]);
    }

    // Dragging a row by its handle moves the block to the row it is dropped on, downwards and
    // upwards, also after earlier moves and deletes have shifted the view's rows; the moved
    // block is selected. Each drag is (from, to) in the rows shown at its time; -1 as `to`
    // deletes the row instead.
    void dragReorders_data()
    {
        // The order column lists the original indexes of the blocks in their final order, so {1,
        // 2, 3, 0} means the first block ended last.
        QTest::addColumn<Drags>("drags");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("first to last") << Drags{{0, 3}} << QList<int>{1, 2, 3, 0};
        QTest::newRow("first to next") << Drags{{0, 1}} << QList<int>{1, 0, 2, 3};
        QTest::newRow("last to first") << Drags{{3, 0}} << QList<int>{3, 0, 1, 2};
        QTest::newRow("last to previous") << Drags{{3, 2}} << QList<int>{0, 1, 3, 2};
        // The first drag gives 1, 2, 3, 0; row 2 then shows block 3, which moves to the front: 3,
        // 1, 2, 0.
        QTest::newRow("down then up") << Drags{{0, 3}, {2, 0}} << QList<int>{3, 1, 2, 0};
        QTest::newRow("up then up") << Drags{{3, 0}, {3, 1}} << QList<int>{3, 2, 0, 1};
        // Deleting leaves 1, 2, 3; row 2 is block 3, which moves to the front: 3, 1, 2.
        QTest::newRow("after deleting the first") << Drags{{0, -1}, {2, 0}} << QList<int>{3, 1, 2};
    }
    void dragReorders()
    {
        QFETCH(Drags, drags);
        QFETCH(QList<int>, order);
        View v;
        QVERIFY(v.page);
        for (int type : {0, 3, 5, 2}) {
            v.page->addBlock(type);
        }
        const auto ids = [&] {
            // Read afresh from the program at each call, so indexes refer to the current order.
            QStringList list;
            for (const Block& block : v.page->program().blocks()) {
                list << block.id();
            }
            return list;
        };
        // Rows are found by block id: the view's items keep their creation order, not the rows'.
        const auto rowAt = [&](int index) { return v.item(QStringLiteral("blockRow_") + ids().value(index)); };
        // True once there is one handle per block and the row centres run strictly downwards in
        // program order. Drag distances are measured from these positions, so a drag begun earlier
        // would aim at the wrong row.
        const auto laidOut = [&] {
            const QStringList shown = ids();
            if (itemsNamed(v.host.root(), QStringLiteral("blockDragHandle")).size() != shown.size()) {
                return false;
            }
            for (int i = 1; i < shown.size(); ++i) {
                if (!rowAt(i - 1) || !rowAt(i) || centreOf(rowAt(i - 1)).y() >= centreOf(rowAt(i)).y()) {
                    return false;
                }
            }
            return true;
        };
        // Taken before the first drag, since the expected order is given in original indexes.
        const QStringList before = ids();
        for (const auto& [from, to] : drags) {
            QTRY_VERIFY(laidOut());
            QQuickItem* row = rowAt(from);
            if (to < 0) {
                v.click(itemsNamed(row, QStringLiteral("blockDelete")).value(0));
                // Counts from the starting size, so a data row can hold one deletion only, and it
                // must be its first.
                QTRY_COMPARE(v.page->blockCount(), int(before.size()) - 1);
                continue;
            }
            QQuickItem* handle = itemsNamed(row, QStringLiteral("blockDragHandle")).value(0);
            QVERIFY(handle);
            const QString moved = ids()[from];
            const QPoint start = centreOf(handle);
            // Measured before the press, while the rows are at rest; negative for an upward drag.
            const int dy = centreOf(rowAt(to)).y() - centreOf(row).y();
            QTest::mousePress(v.window, Qt::LeftButton, {}, start);
            // Ten small moves make a drag rather than a jump. Division truncates, but the last
            // step is exact: for a dy of -125 the first offset is -12 and the tenth -125.
            for (int step = 1; step <= 10; ++step) {
                QTest::mouseMove(v.window, start + QPoint(0, dy * step / 10));
            }
            QTest::mouseRelease(v.window, Qt::LeftButton, {}, start + QPoint(0, dy));
            QTRY_COMPARE(ids().indexOf(moved), to);
            QCOMPARE(v.page->selectedIndexValue(), to);
            // The dropped row is back in its slot.
            QTRY_COMPARE(row->y(), 0.0);
        }
        QStringList expected;
        for (int i : order) {
            expected << before[i];
        }
        QCOMPARE(ids(), expected);
    }

    // Back twice quickly: one exit dialog.
    void backAsksOnce()
    {
        View v;
        QVERIFY(v.page);
        QQuickItem* back = v.item(QStringLiteral("featureBack"));
        v.click(back);
        // Sent without waiting for the first click's dialog to appear.
        v.click(back);
        QTRY_COMPARE(v.answerer.count(), 1);
        QTest::keyClick(v.window, Qt::Key_Escape);
        // The poll above returns as soon as the count is 1, so this pause gives a second dialog,
        // from the clicks or from Escape, time to arrive and be counted.
        QTest::qWait(50);
        QCOMPARE(v.answerer.count(), 1);
        QCOMPARE(v.answerer.properties()[0].value(QStringLiteral("title")).toString(), QStringLiteral("退出积木编程"));
    }
};

QUILLMOOR_TEST_MAIN(TestBlockPageQml)
#include "test_block_page_qml.moc"
