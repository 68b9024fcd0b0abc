import QtQuick
import QtQuick.Layouts
import Quillmoor

// Fixed bottom navigation bar: every tab shows icon and label; the selected one is cyan.
Rectangle {
    id: bar

    // [{ label, icon }]
    property var items: []
    property int currentIndex: 0
    property real labelSize: 12
    property real iconSize: 24

    signal tapped(int index)

    implicitHeight: 64
    color: Theme.navigationBar

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: Theme.border
    }

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 1
        spacing: 0

        Repeater {
            model: bar.items

            delegate: Item {
                id: tab
                required property var modelData
                required property int index
                readonly property bool selected: index === bar.currentIndex
                readonly property color tint: selected ? Theme.primary : Theme.grey

                Layout.fillWidth: true
                Layout.fillHeight: true
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label

                Column {
                    anchors.centerIn: parent
                    spacing: 4

                    MdiIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        codePoint: tab.modelData.icon
                        size: bar.iconSize
                        color: tab.tint
                    }
                    Text {
                        objectName: "navLabel"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: tab.modelData.label
                        textFormat: Text.PlainText
                        font.pixelSize: bar.labelSize
                        color: tab.tint
                    }
                }

                TapHandler {
                    onTapped: bar.tapped(tab.index)
                }
            }
        }
    }
}
