import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillmoor

// A filled button of lower emphasis: the tint, faint, behind a tinted label and optional icon.
// `filled` gives the same button full emphasis (solid tint, dark label) at the same size as its
// tonal neighbours. While busy a small spinner takes the icon's place.
Button {
    id: control

    property int iconCode: 0
    property bool busy: false
    property bool filled: false
    readonly property color labelColor: !enabled ? Theme.darkGrey : filled ? Theme.primaryText : tint
    property color tint: Theme.primary

    flat: true
    font.pixelSize: Theme.bodySize
    leftPadding: Theme.w(14)
    rightPadding: Theme.w(14)
    background: Rectangle {
        radius: Theme.r(18)
        color: !control.enabled ? Qt.rgba(1, 1, 1, 0.06)
             : control.filled ? (control.down ? Qt.darker(control.tint, 1.15) : control.tint)
             : Qt.rgba(control.tint.r, control.tint.g, control.tint.b, control.down ? 0.32 : 0.18)
    }
    contentItem: Row {
        spacing: Theme.w(6)
        BusyIndicator {
            objectName: "buttonSpinner"
            visible: control.busy
            running: visible
            padding: 0
            implicitWidth: Theme.t(18)
            implicitHeight: Theme.t(18)
            Material.accent: control.labelColor
            anchors.verticalCenter: parent.verticalCenter
        }
        MdiIcon {
            objectName: "buttonIcon"
            visible: control.iconCode !== 0 && !control.busy
            codePoint: control.iconCode
            size: Theme.t(18)
            color: control.labelColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: control.text
            textFormat: Text.PlainText
            color: control.labelColor
            font: control.font
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
