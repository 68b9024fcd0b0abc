import QtQuick
import QtQuick.Controls
import Quillmoor

// A pick-page action: filled (tint behind dark text) or outlined (tinted border and text),
// with an icon before the label.
Button {
    id: control

    property int iconCode: 0
    property bool filled: true
    property color tint: Theme.primary
    readonly property color labelColor: !enabled ? Theme.darkGrey : filled ? Theme.primaryText : tint

    font.pixelSize: Theme.bodySize
    font.capitalization: Font.MixedCase
    leftPadding: Theme.w(16)
    rightPadding: Theme.w(16)
    topInset: 0
    bottomInset: 0
    background: Rectangle {
        implicitHeight: Theme.h(40)
        radius: Theme.r(10)
        color: !control.enabled ? (control.filled ? Qt.rgba(1, 1, 1, 0.10) : "transparent")
             : control.filled ? (control.down ? Qt.darker(control.tint, 1.15) : control.tint)
             : control.down ? Qt.rgba(control.tint.r, control.tint.g, control.tint.b, 0.12) : "transparent"
        border.width: control.filled ? 0 : 1
        border.color: control.enabled ? control.tint : Qt.rgba(1, 1, 1, 0.16)
    }
    contentItem: Row {
        spacing: Theme.w(6)
        MdiIcon {
            objectName: "buttonIcon"
            visible: control.iconCode !== 0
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
