// The reachability check finds each kind of fault an operator meets, planted alone in a small
// window, and passes a window that holds every look-alike of those faults done right.
#include "support/qml_test_host.h"
#include "support/reachability.h"
#include "support/test_class.h"

#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

namespace {

// Puts the body inside a visible 480 by 360 window, with the imports the bodies need. Coordinates
// in the test rows are relative to that size, so changing it can make a fault vanish or a clean
// layout fail.
QByteArray windowWith(const QByteArray& body)
{
    return "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\nimport Quillmoor\n"
           "ApplicationWindow {\n"
           "  width: 480; height: 360; visible: true\n"
           + body + "\n}\n";
}

// The problems found in the window, shown and at rest.
QStringList problemsOf(QmlTestHost& host, const QByteArray& body)
{
    QQuickWindow* window = host.loadWindow(windowWith(body));
    // A failed load is returned as a problem line, not as an empty list. It matches none of the
    // expected patterns and is not empty either, so neither test can pass on a window that never
    // appeared.
    if (!window || !host.show()) {
        return {QStringLiteral("the window did not load")};
    }
    // Settling comes before the search, since positions read while the layout is still moving
    // could give faults that are not there, or hide real ones.
    reachability::settle(window);
    return reachability::problemsIn(window);
}

}  // namespace

// Two table-driven tests share problemsOf(): one requires a given line to be among the problems,
// the other requires that there are none. A new kind of fault needs a row in the first and its
// correct look-alike in the second.
class TestReachabilityCheck : public QObject {
    Q_OBJECT

private slots:
    // The item at fault is mostly named 'planted', so a row proves that the right item is blamed
    // and not just that something was found. Where a second item causes the fault, several
    // patterns name that one too.
    void reportsPlantedFault_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");  // the start of a problem line, as a pattern

        // From x 420 just 60 of the window's 480 pixels are left, less than the button needs.
        QTest::newRow("off the window") << QByteArray("Button { objectName: 'planted'; x: 420; y: 20; text: 'far' }")
                                        << QStringLiteral("cut off: planted");
        // The button lies well within the window, so the clip of its parent is the sole cause: the
        // parent is 60 wide and the button starts at 30, which leaves 30 pixels showing.
        QTest::newRow("clipped by a parent")
            << QByteArray("Item { width: 60; height: 60; clip: true\n"
                          "  Button { objectName: 'planted'; x: 30; text: 'half' } }")
            << QStringLiteral("cut off: planted");
        QTest::newRow("covered at its centre")
            << QByteArray("Button { objectName: 'planted'; x: 20; y: 20; text: 'under' }\n"
                          "Rectangle { objectName: 'cover'; x: 10; y: 10; width: 200; height: 80; color: 'grey' }")
            << QStringLiteral("covered at its centre: planted");
        QTest::newRow("text over text")
            << QByteArray("Text { objectName: 'one'; x: 20; y: 20; text: 'first words' }\n"
                          "Text { objectName: 'two'; x: 30; y: 22; text: 'second words' }")
            << QStringLiteral("text over text: one");
        // With a spacing of -30 the second 40 pixel row starts at 10, so it lies over the last 30
        // pixels of the first.
        QTest::newRow("layout children overlap")
            << QByteArray("ColumnLayout { objectName: 'rows'; x: 20; y: 20; spacing: -30\n"
                          "  Rectangle { implicitWidth: 100; implicitHeight: 40; color: 'red' }\n"
                          "  Rectangle { implicitWidth: 100; implicitHeight: 40; color: 'blue' } }")
            << QStringLiteral("overlapping in rows");
        // The grey rectangle is declared last and so lies over the button. A press there still
        // reaches the card's TapHandler, and the check must not take that for the button being
        // reachable.
        QTest::newRow("inside a clickable parent")
            << QByteArray("Rectangle { x: 20; y: 20; width: 300; height: 100; color: 'white'\n"
                          "  TapHandler {}\n"
                          "  Button { objectName: 'planted'; x: 10; y: 10; text: 'act' }\n"
                          "  Rectangle { x: 0; y: 0; width: 200; height: 100; color: 'grey' } }")
            << QStringLiteral("covered at its centre: planted");
        // The button spans x 20 to 180 with its centre at 100, while the round one starts at 120.
        // A test of the centre alone would miss this, so the pattern asks for the top right.
        QTest::newRow("half covered, centre free")
            << QByteArray("Button { objectName: 'planted'; x: 20; y: 20; width: 160; text: 'half' }\n"
                          "RoundButton { objectName: 'cover'; x: 120; y: 10; width: 70; height: 70; text: 'R' }")
            << QStringLiteral("covered at its top right: planted .* under cover");
        // The slider takes the full width, so its right end runs beneath the bar. The bar has no
        // objectName here and is reported by its type.
        QTest::newRow("scroll bar over a slider's end")
            << QByteArray("Flickable { x: 0; y: 0; width: 300; height: 200; contentHeight: 600\n"
                          "  ScrollBar.vertical: ScrollBar { interactive: true }\n"
                          "  Slider { objectName: 'planted'; width: parent.width; y: 20 } }")
            << QStringLiteral("covered at its top right: planted .* under ScrollBar");
        // A Canvas takes no presses, so the button would still work; it counts as covered because
        // the operator cannot see it.
        QTest::newRow("painted over by a canvas")
            << QByteArray("Button { objectName: 'planted'; x: 20; y: 20; text: 'under' }\n"
                          "Canvas { objectName: 'cover'; x: 0; y: 0; width: 300; height: 120\n"
                          "  onPaint: getContext('2d').fillRect(0, 0, width, height) }")
            << QStringLiteral("covered at its centre: planted .* under cover");
        QTest::newRow("painted over by a station item")
            << QByteArray("Button { objectName: 'planted'; x: 20; y: 20; text: 'under' }\n"
                          "CameraFrameItem { objectName: 'cover'; x: 0; y: 0; width: 300; height: 120 }")
            << QStringLiteral("covered at its centre: planted .* under cover");
        // Without elide, wrap or clip, a Text paints past its width, so a 40 pixel box does not
        // hold the label.
        QTest::newRow("text runs out of its box")
            << QByteArray("Text { objectName: 'planted'; x: 20; y: 20; width: 40; text: 'a label far wider than its box' }")
            << QStringLiteral("text out of its box: planted");
        // Wrapping keeps the lines within the 80 pixel width, so here it is the height of 20 that
        // overflows.
        QTest::newRow("text wraps taller than its box")
            << QByteArray("Text { objectName: 'planted'; x: 20; y: 20; width: 80; height: 20; wrapMode: Text.Wrap\n"
                          "  text: 'a label that wraps onto several lines' }")
            << QStringLiteral("text out of its box: planted");
        QTest::newRow("rows collapsed to no height")
            << QByteArray("ColumnLayout { objectName: 'rows'; x: 20; y: 20; width: 200; height: 0\n"
                          "  Text { Layout.fillHeight: true; text: 'first row' }\n"
                          "  Text { Layout.fillHeight: true; text: 'second row' } }")
            << QStringLiteral("collapsed in rows");
        // An item with opacity 0 still receives mouse events in Qt Quick, so the unseen button
        // takes the presses meant for the one beneath.
        QTest::newRow("faded control over another")
            << QByteArray("Button { objectName: 'planted'; x: 20; y: 20; text: 'under' }\n"
                          "Button { objectName: 'ghost'; x: 10; y: 10; width: 200; height: 80; opacity: 0; text: 'ghost' }")
            << QStringLiteral("covered at its centre: planted .* under ghost");
        // The opacity is set on the parent and the MouseArea inherits the effect, so looking at
        // the area's own opacity would not be enough. The brackets are escaped because the
        // expected text is a regular expression.
        QTest::newRow("faded control on its own")
            << QByteArray("Button { x: 20; y: 20; text: 'seen' }\n"
                          "Item { x: 200; y: 100; width: 100; height: 60; opacity: 0\n"
                          "  MouseArea { objectName: 'planted'; anchors.fill: parent } }")
            << QStringLiteral("takes presses unseen \\(opacity 0\\): planted");
        // The button sits at 400 in a view 200 high. The content is tall enough to scroll to it,
        // but interactive is false and there is no scroll bar.
        QTest::newRow("area the operator cannot scroll")
            << QByteArray("Flickable { x: 0; y: 0; width: 300; height: 200; contentHeight: 600; interactive: false; clip: true\n"
                          "  Button { objectName: 'planted'; y: 400; text: 'below' } }")
            << QStringLiteral("cut off: planted");
        QTest::newRow("list the operator cannot scroll")
            << QByteArray("ListView { objectName: 'planted'; x: 0; y: 0; width: 300; height: 200; interactive: false\n"
                          "  clip: true; model: 40; delegate: Button { text: 'row ' + index } }")
            << QStringLiteral("out of reach, the operator cannot scroll it: planted");
        // At 30 pixels a row, row 37 starts at 1110 in a view 200 high. A ListView creates
        // delegates just around its visible part, so the fault shows up only if the check moves
        // through the list.
        QTest::newRow("fault in a list's last rows")
            << QByteArray("ListView { x: 0; y: 0; width: 300; height: 200; clip: true; model: 40\n"
                          "  delegate: Text { objectName: index === 37 ? 'planted' : ''; width: 40; height: 30\n"
                          "    text: index === 37 ? 'a label far wider than its box' : 'row' } }\n"
                          "Button { x: 320; y: 20; text: 'act' }")
            << QStringLiteral("text out of its box: planted");
    }

    void reportsPlantedFault()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QmlTestHost host;
        const QStringList problems = problemsOf(host, body);
        // Anchored at the start so that the kind of fault has to open the line; the rest of the
        // line is free. Other problems in the same window do not fail the row.
        const QRegularExpression pattern(QLatin1Char('^') + expected);
        const bool found = std::any_of(problems.cbegin(), problems.cend(),
                                       [&](const QString& problem) { return pattern.match(problem).hasMatch(); });
        QVERIFY2(found, qPrintable(QStringLiteral("expected \"%1…\", found: %2")
                                       .arg(expected, problems.isEmpty() ? QStringLiteral("nothing")
                                                                         : problems.join(QStringLiteral(" | ")))));
    }

    // Each fault's look-alike done right: a button in a clickable card, one beside a round
    // button, a slider kept clear of an interactive scroll bar, a canvas below a button, texts
    // that elide, clip or fit their wrapped lines, a layout whose rows have their height, a
    // faded button that takes no press, and a long list scrolled by its bar alone.
    // A modal dialog open over it all leaves only its own button to reach.
    void passesCleanWindow_data()
    {
        // The places are chosen close to the faults: the round button starts 10 pixels after its
        // neighbour ends at 140, the faded button lies exactly over that neighbour but is
        // disabled, and the slider ends where the bar begins. The short list cannot be dragged,
        // yet its interactive bar keeps its rows within reach.
        const QByteArray clean = R"(
  Canvas { x: 0; y: 0; width: 480; height: 40; onPaint: getContext('2d').fillRect(0, 0, width, height) }
  Button { x: 4; y: 0; text: 'over the canvas' }
  Rectangle { x: 200; y: 0; width: 260; height: 56; color: 'white'
    TapHandler {}
    Text { x: 8; y: 8; text: 'card' }
    Button { x: 60; y: 4; text: 'act' } }
  Button { x: 20; y: 60; width: 120; text: 'beside' }
  RoundButton { x: 150; y: 56; width: 56; height: 56; text: 'R' }
  Flickable { x: 0; y: 120; width: 300; height: 120; contentHeight: 400
    ScrollBar.vertical: ScrollBar { id: bar; interactive: true }
    Slider { width: 300 - bar.width; y: 10 } }
  Button { x: 20; y: 60; width: 120; opacity: 0; enabled: false; text: 'faded' }
  ListView { x: 0; y: 250; width: 300; height: 100; clip: true; interactive: false; model: 30
    ScrollBar.vertical: ScrollBar { id: listBar; interactive: true; policy: ScrollBar.AlwaysOn }
    delegate: Button { width: 300 - listBar.width; text: 'row ' + index } }
  ColumnLayout { x: 310; y: 120; width: 160
    Text { Layout.fillWidth: true; elide: Text.ElideRight; text: 'a long label that elides at its end' }
    Text { Layout.preferredWidth: 60; clip: true; text: 'a long label that clips' }
    Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: 'a label that wraps onto lines it has room for' } }
)";
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("plain") << clean;
        // The dialog is added to the same clean window and lies over part of the list. Items
        // behind a modal dialog cannot be pressed, and the check must not report them as covered.
        QTest::newRow("under a modal dialog")
            << clean + "  Dialog { modal: true; visible: true; x: 40; y: 250; width: 200; height: 100\n"
                       "    Button { text: 'answer' } }\n";
    }

    // Stricter than its counterpart: a single line of any kind fails it, and all the lines are
    // printed so that a false alarm can be traced to its item.
    void passesCleanWindow()
    {
        QFETCH(QByteArray, body);
        QmlTestHost host;
        const QStringList problems = problemsOf(host, body);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
    }
};

QUILLMOOR_TEST_MAIN(TestReachabilityCheck)
#include "test_reachability_check.moc"
