/*
 * Checks how a window's width decides the device class, the text and spacing sizes, the design
 * size and the scale factors. Rows sit right at the limits of 600 and 1024, since a limit that
 * moves by a fraction shows there first. ResponsiveHelper is tested as an object that follows a
 * resize, DesignScale as a value computed anew from a window size. Nothing here needs a window or
 * an event loop.
 */
#include "main/design_scale.h"
#include "main/responsive_helper.h"
#include "support/test_class.h"

#include <QTest>

#include <limits>

class TestShellSizes : public QObject {
    Q_OBJECT
private slots:
    void deviceTypeByWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<DeviceType>("type");
        QTest::addColumn<bool>("largeScreen");
        QTest::newRow("0") << 0.0 << DeviceType::mobile << false;
        QTest::newRow("599.9") << 599.9 << DeviceType::mobile << false;
        // A limit belongs to the class above it: 599.9 is still mobile, 600 is already tablet. The
        // same holds at 1024 for desktop.
        QTest::newRow("600") << 600.0 << DeviceType::tablet << true;
        QTest::newRow("1023.9") << 1023.9 << DeviceType::tablet << true;
        QTest::newRow("1024") << 1024.0 << DeviceType::desktop << true;
        // NaN compares false with every limit, so it has to land in the class that is left when no
        // "width below limit" holds.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << DeviceType::desktop << true;
    }
    void deviceTypeByWidth()
    {
        QFETCH(double, width);
        QFETCH(DeviceType, type);
        QFETCH(bool, largeScreen);
        ResponsiveHelper helper(width);
        QCOMPARE(helper.deviceType(), type);
        QCOMPARE(helper.isMobile(), type == DeviceType::mobile);
        QCOMPARE(helper.isTablet(), type == DeviceType::tablet);
        QCOMPARE(helper.isDesktop(), type == DeviceType::desktop);
        QCOMPARE(helper.isLargeScreen(), largeScreen);
    }

    void sizesByWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QList<double>>("sizes");  // small, body, titleMedium, titleLarge, page, card, element
        QTest::addColumn<int>("columns");
        QTest::newRow("mobile 599.9") << 599.9 << QList<double>{12, 14, 16, 20, 12, 8, 8} << 2;
        QTest::newRow("tablet 600") << 600.0 << QList<double>{12, 14, 17, 22, 16, 12, 10} << 3;
        QTest::newRow("tablet 1023.9") << 1023.9 << QList<double>{12, 14, 17, 22, 16, 12, 10} << 3;
        QTest::newRow("desktop 1024") << 1024.0 << QList<double>{13, 15, 18, 24, 24, 16, 12} << 4;
    }
    void sizesByWidth()
    {
        QFETCH(double, width);
        QFETCH(QList<double>, sizes);
        QFETCH(int, columns);
        ResponsiveHelper helper(width);
        // The order must match the columns named in the data function, since the lists are
        // compared position by position.
        const QList<double> actual{helper.smallSize(),  helper.bodySize(),    helper.titleMediumSize(),
                                   helper.titleLargeSize(), helper.pagePadding(), helper.cardSpacing(),
                                   helper.elementSpacing()};
        QCOMPARE(actual, sizes);
        QCOMPARE(helper.gridCrossAxisCount(), columns);
    }

    // A helper made before a resize gives the new values after it.
    void followsResize()
    {
        ResponsiveHelper helper(1200);
        QCOMPARE(helper.titleLargeSize(), 24.0);
        int changes = 0;
        connect(&helper, &ResponsiveHelper::screenWidthChanged, this, [&] { ++changes; });
        helper.setScreenWidth(500);
        QCOMPARE(helper.titleLargeSize(), 20.0);
        // The same width a second time must not signal again, so the count stays at 1.
        helper.setScreenWidth(500);
        QCOMPARE(changes, 1);
    }

    void designSizeByWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QSizeF>("design");
        QTest::newRow("599") << 599.0 << QSizeF(400, 800);
        QTest::newRow("600") << 600.0 << QSizeF(800, 600);
        QTest::newRow("1023") << 1023.0 << QSizeF(800, 600);
        QTest::newRow("1024") << 1024.0 << QSizeF(1200, 800);
        QTest::newRow("1400") << 1400.0 << QSizeF(1200, 800);
    }
    void designSizeByWidth()
    {
        QFETCH(double, width);
        QFETCH(QSizeF, design);
        QCOMPARE(DesignScale::designSizeFor(width), design);
        // The height is held at 800 in all rows: the width alone picks the design, also through
        // forWindow().
        QCOMPARE(DesignScale::forWindow(QSizeF(width, 800)).design, design);
    }

    void scaleFactors()
    {
        const DesignScale same = DesignScale::forWindow(QSizeF(1200, 800));
        QCOMPARE(same.width, 1.0);
        QCOMPARE(same.height, 1.0);
        QCOMPARE(same.text, 1.0);

        const DesignScale wide = DesignScale::forWindow(QSizeF(1800, 800));
        // 1800 / 1200 = 1.5 across and 800 / 800 = 1.0 down.
        QCOMPARE(wide.width, 1.5);
        QCOMPARE(wide.height, 1.0);
        QCOMPARE(wide.text, 1.5);  // text sizes follow the width
        // With factors of 1.5 and 1.0, the radius takes the smaller one.
        QCOMPARE(wide.radius, 1.0);

        // Split-screen mode: a low window is scaled as if 700 high.
        const DesignScale low = DesignScale::forWindow(QSizeF(1200, 350));
        // 700 / 800 = 0.875. Without the lower bound the factor would be 350 / 800 = 0.4375.
        QCOMPARE(low.height, 700.0 / 800.0);

        // Before the first layout the factors stay neutral instead of zero.
        const DesignScale empty = DesignScale::forWindow(QSizeF(0, 0));
        QCOMPARE(empty.text, 1.0);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestShellSizes)
#include "test_shell_sizes.moc"
