pragma Singleton
import QtQuick

// The shared dark theme. The root view feeds in the design-size factors and the device class;
// pages read colours and sizes from here.
QtObject {
    // Design-size factors (set by the root view): width, height, radius and text units.
    property real scaleWidth: 1
    property real scaleHeight: 1
    property real scaleRadius: 1
    property real scaleText: 1
    // 0 mobile, 1 tablet, 2 desktop (ResponsiveHelper.DeviceType).
    property int deviceType: 2

    function w(v) { return v * scaleWidth }
    function h(v) { return v * scaleHeight }
    function r(v) { return v * scaleRadius }
    function t(v) { return v * scaleText }
    function pick(mobile, tablet, desktop) {
        return deviceType === 0 ? mobile : deviceType === 1 ? tablet : desktop
    }

    // Colours
    readonly property color background: "#020617"
    readonly property color gradientTop: "#020617"
    readonly property color gradientBottom: "#0F172A"
    readonly property color surface: "#0F172A"
    readonly property color surfaceText: "#FFFFFF"
    readonly property color card: "#1E293B"
    readonly property color border: "#1E293B"
    readonly property color primary: "#00BCD4"      // cyan
    readonly property color primaryText: "#000000"
    readonly property color secondary: "#18FFFF"    // cyan accent
    readonly property color secondaryText: "#000000"
    readonly property color error: "#CF6679"
    readonly property color grey: "#9E9E9E"
    readonly property color darkGrey: "#616161"
    readonly property color white: "#FFFFFF"
    readonly property color navigationBar: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.95)
    readonly property string iconFont: "Material Design Icons"
    // Where a shadow cannot be drawn (software scene graph), this thin edge sets a surface apart.
    readonly property color flatEdge: Qt.rgba(1, 1, 1, 0.16)
    // Whether Qt Quick's software scene graph draws `item`'s window: no shaders there, so what
    // the style raises with a shadow effect has to stay flat. False until the item has a window.
    function drawnFlat(item: Item): bool {
        return !!item && item.GraphicsInfo.api === GraphicsInfo.Software
    }

    // Snack-bar backgrounds, indexed by NoticeKind: plain, info, success, warning, error.
    readonly property var noticeColors: ["#323A4B", "#607D8B", "#4CAF50", "#FF9800", "#F44336"]
    function noticeColor(kind) { return noticeColors[kind] || noticeColors[0] }

    // Text sizes (text units)
    readonly property real smallSize: t(pick(12, 12, 13))
    readonly property real bodySize: t(pick(14, 14, 15))
    readonly property real titleMediumSize: t(pick(16, 17, 18))
    readonly property real titleLargeSize: t(pick(20, 22, 24))

    // App bars
    readonly property real appBarHeight: h(deviceType === 0 ? 96 : 112)

    // Cards
    readonly property real cardElevation: pick(4, 6, 8)
    readonly property real cardRadius: r(pick(12, 16, 20))

    // Raised buttons
    readonly property real buttonRadius: r(12)
    readonly property real buttonPaddingH: w(pick(16, 20, 24))
    readonly property real buttonPaddingV: h(pick(10, 12, 14))

    // Sliders
    readonly property color sliderActive: primary
    readonly property color sliderInactive: darkGrey
    readonly property color sliderOverlay: Qt.rgba(0, 188 / 255, 212 / 255, 0.2)
    readonly property real sliderTrackHeight: h(deviceType === 0 ? 3 : 4)

    // Text fields
    readonly property color fieldFill: card
    readonly property real fieldRadius: r(12)
    readonly property color fieldFocusBorder: primary
    readonly property real fieldFocusBorderWidth: 2
    readonly property real fieldPaddingH: w(pick(12, 14, 16))
    readonly property real fieldPaddingV: h(pick(10, 12, 14))

    // Dialogs
    readonly property color dialogBackground: card
    readonly property real dialogRadius: r(16)
    readonly property color dialogScrim: Qt.rgba(0, 0, 0, 0.55)
}
