import QtQuick
import Quillmoor

// The connection tab until arm discovery is in place.
Item {
    Column {
        anchors.centerIn: parent
        spacing: Theme.h(12)

        MdiIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            codePoint: 0xF05A9  // wifi
            size: Theme.t(64)
            color: Theme.primary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "连接设备"
            color: Theme.white
            font.pixelSize: Theme.titleLargeSize
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "在同一局域网中启动机械臂后，即可在此查找并连接"
            color: Theme.grey
            font.pixelSize: Theme.bodySize
        }
    }
}
