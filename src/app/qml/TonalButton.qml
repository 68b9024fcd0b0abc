import QtQuick
import QtQuick.Controls
import Quillmoor

// A filled button of lower emphasis: the tint, faint, behind a tinted label and optional icon.
Button {
    id: control

    property int iconCode: 0
    property color tint: Theme.primary

    flat: true
    font.pixelSize: Theme.bodySize
    leftPadding: Theme.w(14)
    rightPadding: Theme.w(14)
    background: Rectangle {
        radius: Theme.r(18)
        color: control.enabled ? Qt.rgba(control.tint.r, control.tint.g, control.tint.b, control.down ? 0.32 : 0.18)
                               : Qt.rgba(1, 1, 1, 0.06)
    }
    contentItem: Row {
        spacing: Theme.w(6)
        MdiIcon {
            visible: control.iconCode !== 0
            codePoint: control.iconCode
            size: Theme.t(18)
            color: control.enabled ? control.tint : Theme.darkGrey
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: control.text
            textFormat: Text.PlainText
            color: control.enabled ? control.tint : Theme.darkGrey
            font: control.font
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
