import QtQuick
import QtQuick.Layouts
import Quillmoor

// A small rounded status chip: icon, grey label, white value. A long value (an announced name)
// is cut at `maxWidth` and shown whole in a plain-text tooltip; a `tappable` chip reports taps.
Rectangle {
    id: chip
    property int icon: 0
    property string label: ""
    property string value: ""
    property color tint: Theme.white
    property real maxWidth: 0
    property bool tappable: false
    signal tapped()

    implicitWidth: chipRow.implicitWidth + Theme.w(20)
    implicitHeight: Theme.h(32)
    radius: height / 2
    color: Qt.rgba(1, 1, 1, 0.06)
    border.color: Qt.rgba(1, 1, 1, 0.10)

    RowLayout {
        id: chipRow
        anchors.centerIn: parent
        spacing: Theme.w(6)
        // No icon, no slot for one.
        MdiIcon { visible: chip.icon !== 0; codePoint: chip.icon; size: Theme.t(16); color: chip.tint }
        Text {
            text: chip.label
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.6)
            font.pixelSize: Theme.t(12)
        }
        Text {
            id: valueText
            text: chip.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.maximumWidth: chip.maxWidth > 0 ? chip.maxWidth : -1
            color: Theme.white
            font.pixelSize: Theme.t(13)
            font.weight: Font.DemiBold
            HoverHandler { id: valueHover }
            // The value may be an announced name: never markup.
            PlainToolTip {
                objectName: "chipValueTip"
                visible: chip.maxWidth > 0 && valueHover.hovered
                text: chip.value
            }
        }
    }
    TapHandler {
        enabled: chip.tappable
        onTapped: chip.tapped()
    }
}
