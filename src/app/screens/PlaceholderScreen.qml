import QtQuick
import Quillmoor

// Stands in for a page that cannot be shown yet.
Item {
    id: screen

    property string title: ""

    Column {
        anchors.centerIn: parent
        spacing: Theme.h(16)

        MdiIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            codePoint: 0xF1323  // hammer-wrench
            size: Theme.t(80)
            color: Theme.grey
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: screen.title + "\n页面开发中"
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: Theme.white
            font.pixelSize: Theme.t(24)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "请先连接设备"
            textFormat: Text.PlainText
            color: Theme.grey
            font.pixelSize: Theme.t(16)
        }
    }
}
