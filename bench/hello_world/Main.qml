import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    visible: true
    width: 1200
    height: 800
    title: ""

    Material.theme: Material.Dark

    Column {
        anchors.centerIn: parent
        spacing: 16

        Label {
            text: "你好，世界"
            font.pixelSize: 24
        }
        Button {
            text: "确定"
        }
    }
}
