// Where a pick page scrolls on a failure: the banner comes into view, the pressed control stays
// in view, and the page moves no further than that.
#include "screens/failure_reveal.h"
#include "support/test_class.h"

#include <QTest>

#include <optional>

using failure_reveal::Span;

Q_DECLARE_METATYPE(std::optional<Span>)

class TestFailureReveal : public QObject {
    Q_OBJECT
private slots:
    // A view 600 high on a page 3000 high, margin 8.
    void scrollFor_data()
    {
        QTest::addColumn<double>("contentY");
        QTest::addColumn<double>("targetTop");
        QTest::addColumn<double>("targetBottom");
        QTest::addColumn<std::optional<Span>>("keep");
        QTest::addColumn<double>("expected");
        const std::optional<Span> none;
        QTest::newRow("target in view: no move") << 100.0 << 200.0 << 250.0 << none << 100.0;
        QTest::newRow("target above: its top") << 1000.0 << 200.0 << 250.0 << none << 192.0;
        QTest::newRow("target below: its bottom") << 0.0 << 900.0 << 950.0 << none << 358.0;
        QTest::newRow("target taller than the view: its top") << 0.0 << 900.0 << 1700.0 << none << 892.0;
        // The pressed control in view: both fit, and the least move shows both.
        QTest::newRow("both fit") << 500.0 << 200.0 << 250.0 << std::optional<Span>(Span{700, 740}) << 192.0;
        QTest::newRow("both fit, target below") << 500.0 << 1100.0 << 1150.0 << std::optional<Span>(Span{600, 640})
                                                << 558.0;
        // Too far apart: the control stays in view as near the target as it allows.
        QTest::newRow("too far apart") << 1800.0 << 200.0 << 250.0 << std::optional<Span>(Span{2300, 2340}) << 1748.0;
        QTest::newRow("control taller than the view: the target alone")
            << 1800.0 << 200.0 << 250.0 << std::optional<Span>(Span{1800, 2500}) << 192.0;
        QTest::newRow("no further than the page's end") << 0.0 << 2950.0 << 2995.0 << none << 2400.0;
    }
    void scrollFor()
    {
        QFETCH(double, contentY);
        QFETCH(double, targetTop);
        QFETCH(double, targetBottom);
        QFETCH(std::optional<Span>, keep);
        QFETCH(double, expected);
        QCOMPARE(failure_reveal::scrollFor(contentY, 600, 3000, Span{targetTop, targetBottom}, keep, 8), expected);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestFailureReveal)
#include "test_failure_reveal.moc"
