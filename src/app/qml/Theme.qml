pragma Singleton
import QtQuick

QtObject {
    readonly property color background: "#020617"
    readonly property color surface: "#0F172A"
    readonly property color card: "#1E293B"
    readonly property color border: "#1E293B"
    readonly property color primary: "#00BCD4"
    readonly property color secondary: "#18FFFF"
    readonly property color error: "#CF6679"
    readonly property color grey: "#9E9E9E"
    readonly property string iconFont: "Material Design Icons"
}
