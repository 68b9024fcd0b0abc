import QtQuick
import QtQuick.Layouts
import Quillmoor

// A card of the pick pages: an icon and a title over the content, laid out in a column.
Rectangle {
    id: card
    default property alias content: cardColumn.data
    property string title: ""
    property int iconCode: 0

    Layout.fillWidth: true
    implicitHeight: cardColumn.implicitHeight + Theme.h(32)
    radius: Theme.cardRadius
    color: Theme.card

    ColumnLayout {
        id: cardColumn
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(16) }
        spacing: Theme.h(10)
        RowLayout {
            visible: card.title !== ""
            spacing: Theme.w(8)
            MdiIcon { visible: card.iconCode !== 0; codePoint: card.iconCode; size: Theme.t(20); color: Theme.primary }
            Text {
                Layout.fillWidth: true
                text: card.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.white
                font.pixelSize: Theme.titleMediumSize
                font.weight: Font.DemiBold
            }
        }
    }
}
