import QtQuick
import QtQuick.Layouts
import Quillmoor

// The speed mode in force, shown only: it is changed on the joint page.
Rectangle {
    id: section

    property int speedMode: SpeedMode.Normal
    readonly property string currentLabel: speedMode === SpeedMode.Sport ? "运动"
                                           : speedMode === SpeedMode.Safe ? "安全" : "普通"

    implicitHeight: column.implicitHeight + Theme.h(24)
    radius: Theme.cardRadius
    color: Theme.card

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(12) }
        spacing: Theme.h(6)
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "当前运动模式"
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.titleMediumSize
                font.bold: true
            }
            Text {
                objectName: "currentSpeedLabel"
                text: "当前：" + section.currentLabel
                textFormat: Text.PlainText
                color: Theme.primary
                font.pixelSize: Theme.bodySize
            }
        }
        Text {
            text: "请到关节控制页切换"
            textFormat: Text.PlainText
            color: Theme.grey
            font.pixelSize: Theme.smallSize
        }
        Row {
            spacing: Theme.w(8)
            Repeater {
                model: [
                    { label: "运动", mode: SpeedMode.Sport, tint: "#FF9800", fill: "#4DFF9800" },
                    { label: "普通", mode: SpeedMode.Normal, tint: "#2196F3", fill: "#4D2196F3" },
                    { label: "安全", mode: SpeedMode.Safe, tint: "#4CAF50", fill: "#4D4CAF50" }
                ]
                Chip {
                    required property var modelData
                    objectName: "speedChip_" + modelData.label
                    value: modelData.label
                    tint: modelData.tint
                    color: section.speedMode === modelData.mode ? modelData.fill : Qt.rgba(1, 1, 1, 0.06)
                    border.color: section.speedMode === modelData.mode ? modelData.tint : Qt.rgba(1, 1, 1, 0.10)
                }
            }
        }
    }
}
