import QtQuick
import Quillmoor

// Stands in for a page that cannot be shown yet.
Item {
    id: screen

    property string title: ""
    property string hint: "请先连接设备"
    // Set when the page was pushed: it then offers the way back.
    property AppNavigator navigator: null

    IconAction {
        objectName: "placeholderBack"
        visible: screen.navigator !== null
        anchors { left: parent.left; top: parent.top; margins: Theme.w(8) }
        iconCode: 0xF004D  // arrow-left
        iconColor: Theme.white
        tip: "返回"
        onClicked: screen.navigator.pop()
    }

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
            text: screen.hint
            textFormat: Text.PlainText
            color: Theme.grey
            font.pixelSize: Theme.t(16)
        }
    }
}
