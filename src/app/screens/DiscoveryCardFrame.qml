import QtQuick
import QtQuick.Layouts
import Quillmoor

// The frame of every card on the connection page: background, the highlight border of an arm
// that was just provisioned, and a column for the card's content.
Rectangle {
    property bool marked: false
    default property alias content: body.data

    implicitHeight: body.implicitHeight + Theme.h(28)
    radius: Theme.r(16)
    color: Theme.card
    border.width: marked ? 1.5 : 0
    border.color: Theme.secondary

    ColumnLayout {
        id: body
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(14) }
        spacing: Theme.h(8)
    }
}
