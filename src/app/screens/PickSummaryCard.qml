import QtQuick
import QtQuick.Layouts
import Quillmoor

// One summary tile of a pick page: icon and title, the value in large type (at most two lines)
// and a detail (at most three), both cut with an ellipsis.
Rectangle {
    id: tile
    property int iconCode: 0
    property string title: ""
    property string value: ""
    property string detail: ""

    implicitHeight: tileColumn.implicitHeight + Theme.h(28)
    radius: Theme.cardRadius
    color: Theme.card

    ColumnLayout {
        id: tileColumn
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(14) }
        spacing: Theme.h(6)
        RowLayout {
            spacing: Theme.w(6)
            MdiIcon { codePoint: tile.iconCode; size: Theme.t(18); color: Theme.primary }
            Text { text: tile.title; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: Theme.smallSize }
        }
        Text {
            objectName: "summaryValue"
            Layout.fillWidth: true
            text: tile.value
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: Theme.white
            font.pixelSize: Theme.titleLargeSize
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "summaryDetail"
            Layout.fillWidth: true
            text: tile.detail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            color: Qt.rgba(1, 1, 1, 0.6)
            font.pixelSize: Theme.smallSize
        }
    }
}
