import QtQuick
import Quillmoor

// A coloured status chip of a pick page: an optional icon and a text in the chip's colour.
Rectangle {
    id: chip
    property string text: ""
    property color tint: Theme.white
    property int iconCode: 0

    implicitWidth: chipRow.implicitWidth + Theme.w(20)
    implicitHeight: Theme.h(30)
    radius: height / 2
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.14)
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.45)

    Row {
        id: chipRow
        anchors.centerIn: parent
        spacing: Theme.w(6)
        MdiIcon {
            visible: chip.iconCode !== 0
            codePoint: chip.iconCode
            size: Theme.t(16)
            color: chip.tint
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: chip.text
            textFormat: Text.PlainText
            color: chip.tint
            font.pixelSize: Theme.smallSize
            font.weight: Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
