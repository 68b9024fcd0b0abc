#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Window classes and the few sizes every page takes from them. Nothing is cached: each getter
// classifies the current width, so a helper keeps giving the right values across resizes.
class ResponsiveHelper : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Logical pixels; QML binds it to the width of the item the page is laid out in.
    Q_PROPERTY(double screenWidth READ screenWidth WRITE setScreenWidth NOTIFY screenWidthChanged)
    Q_PROPERTY(DeviceType deviceType READ deviceType NOTIFY screenWidthChanged)
    Q_PROPERTY(bool isMobile READ isMobile NOTIFY screenWidthChanged)
    Q_PROPERTY(bool isTablet READ isTablet NOTIFY screenWidthChanged)
    Q_PROPERTY(bool isDesktop READ isDesktop NOTIFY screenWidthChanged)
    Q_PROPERTY(bool isLargeScreen READ isLargeScreen NOTIFY screenWidthChanged)
    Q_PROPERTY(double smallSize READ smallSize NOTIFY screenWidthChanged)
    Q_PROPERTY(double bodySize READ bodySize NOTIFY screenWidthChanged)
    Q_PROPERTY(double titleMediumSize READ titleMediumSize NOTIFY screenWidthChanged)
    Q_PROPERTY(double titleLargeSize READ titleLargeSize NOTIFY screenWidthChanged)
    Q_PROPERTY(double pagePadding READ pagePadding NOTIFY screenWidthChanged)
    Q_PROPERTY(double cardSpacing READ cardSpacing NOTIFY screenWidthChanged)
    Q_PROPERTY(double elementSpacing READ elementSpacing NOTIFY screenWidthChanged)
    Q_PROPERTY(int gridCrossAxisCount READ gridCrossAxisCount NOTIFY screenWidthChanged)
public:
    enum class DeviceType { mobile, tablet, desktop };
    Q_ENUM(DeviceType)

    explicit ResponsiveHelper(QObject* parent = nullptr) : QObject(parent) {}
    ResponsiveHelper(double width, QObject* parent = nullptr) : QObject(parent), _screenWidth(width) {}

    // Below 600 mobile, below 1024 tablet, else desktop (a width that is not a number too).
    static DeviceType deviceTypeFor(double width);

    // Picks the column of a three-step value (mobile/tablet/desktop) for the current width.
    template <class T>
    T pick(T mobile, T tablet, T desktop) const
    {
        switch (deviceType()) {
        case DeviceType::mobile:
            return mobile;
        case DeviceType::tablet:
            return tablet;
        case DeviceType::desktop:
            break;
        }
        return desktop;
    }
    Q_INVOKABLE double pickValue(double mobile, double tablet, double desktop) const
    {
        return pick(mobile, tablet, desktop);
    }

    double screenWidth() const { return _screenWidth; }
    void setScreenWidth(double width);

    DeviceType deviceType() const { return deviceTypeFor(_screenWidth); }
    bool isMobile() const { return deviceType() == DeviceType::mobile; }
    bool isTablet() const { return deviceType() == DeviceType::tablet; }
    bool isDesktop() const { return deviceType() == DeviceType::desktop; }
    bool isLargeScreen() const { return !isMobile(); }

    double smallSize() const { return pick(12.0, 12.0, 13.0); }
    double bodySize() const { return pick(14.0, 14.0, 15.0); }
    double titleMediumSize() const { return pick(16.0, 17.0, 18.0); }
    double titleLargeSize() const { return pick(20.0, 22.0, 24.0); }
    double pagePadding() const { return pick(12.0, 16.0, 24.0); }
    double cardSpacing() const { return pick(8.0, 12.0, 16.0); }
    double elementSpacing() const { return pick(8.0, 10.0, 12.0); }
    int gridCrossAxisCount() const { return pick(2, 3, 4); }

signals:
    void screenWidthChanged();

private:
    double _screenWidth = 0;
};

using DeviceType = ResponsiveHelper::DeviceType;
