import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The VR teleoperation page: arm view with the VR target, connection card, side selector,
// speed mode, status tiles and the switch. Every decision lives in VRTeleoperationScreenState.
FeaturePage {
    id: page

    title: "VR 遥操作"
    readonly property alias pageState: pageState

    VRTeleoperationScreenState {
        id: pageState
        navigator: page.navigator
    }

    component Tile: Rectangle {
        id: tile
        property string title: ""
        property string value: ""
        property color tint: Theme.primary
        property int iconCode: 0
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: tileColumn.implicitHeight + Theme.h(16)
        radius: Theme.r(10)
        color: Theme.card
        Column {
            id: tileColumn
            anchors.centerIn: parent
            spacing: Theme.h(4)
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: tile.title
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.smallSize
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Theme.w(4)
                MdiIcon {
                    visible: tile.iconCode > 0
                    codePoint: tile.iconCode
                    size: Theme.t(16)
                    color: tile.tint
                }
                Text {
                    text: tile.value
                    textFormat: Text.PlainText
                    color: tile.tint
                    font.pixelSize: Theme.bodySize
                    font.bold: true
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.w(16)
        spacing: Theme.h(10)

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: Theme.cardRadius
            color: Theme.card
            clip: true
            Arm3DView {
                objectName: "arm3DView"
                anchors.fill: parent
                showVrTarget: true
            }
        }

        Rectangle {
            objectName: "connectionCard"
            Layout.fillWidth: true
            implicitHeight: connectionColumn.implicitHeight + Theme.h(20)
            radius: Theme.r(12)
            color: pageState.connected ? "#1B5E20" : "#7F1D1D"
            Column {
                id: connectionColumn
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.w(14) }
                spacing: Theme.h(4)
                Row {
                    spacing: Theme.w(8)
                    MdiIcon {
                        codePoint: pageState.connected ? 0xF05E0 : 0xF0159  // check-circle / close-circle
                        size: Theme.t(22)
                        color: pageState.connected ? "#69F0AE" : "#FF8A80"
                    }
                    Text {
                        objectName: "connectionText"
                        text: pageState.connected ? "VR 已连接" : "VR 未连接"
                        textFormat: Text.PlainText
                        color: Theme.white
                        font.pixelSize: Theme.titleMediumSize
                        font.bold: true
                    }
                    MdiIcon {
                        visible: pageState.connected
                        codePoint: 0xF05A9  // wifi
                        size: Theme.t(20)
                        color: "#69F0AE"
                    }
                }
                Text {
                    objectName: "connectionHint"
                    visible: !pageState.connected
                    text: pageState.connectionHint
                    textFormat: Text.PlainText
                    color: "#FFCDD2"
                    font.pixelSize: Theme.bodySize
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: sideColumn.implicitHeight + Theme.h(20)
            radius: Theme.cardRadius
            color: Theme.card
            ColumnLayout {
                id: sideColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(12) }
                spacing: Theme.h(6)
                Text {
                    text: "跟踪的控制器"
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.titleMediumSize
                    font.bold: true
                }
                SegmentedButton {
                    objectName: "sideSelector"
                    Layout.fillWidth: true
                    labels: ["左侧", "右侧"]
                    selectedIndices: [pageState.activeSide]
                    onToggled: index => pageState.selectSide(index)
                }
            }
        }

        VrSpeedModeSection {
            Layout.fillWidth: true
            speedMode: pageState.speedMode
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.w(8)
            Tile {
                title: "当前跟踪"
                value: pageState.activeSideLabel
                tint: Theme.primary
            }
            Tile {
                title: "控制开关"
                value: pageState.globalEnabled ? "已启用" : "已禁用"
                tint: pageState.globalEnabled ? "#4CAF50" : Theme.grey
            }
            Tile {
                objectName: "followTile"
                title: pageState.activeSideLabel
                value: pageState.following ? "跟踪中" : "未跟踪"
                tint: pageState.following ? Theme.primary : Theme.grey
                iconCode: pageState.following ? 0xF043E : 0xF043D  // radiobox-marked / radiobox-blank
            }
        }

        Text {
            objectName: "lastDataText"
            visible: text.length > 0
            text: pageState.lastDataText
            textFormat: Text.PlainText
            color: Theme.grey
            font.pixelSize: Theme.smallSize
        }

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "启用 VR 遥控"
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.titleMediumSize
            }
            PlainSwitch {
                objectName: "vrSwitch"
                checked: pageState.globalEnabled
                onToggled: pageState.setGlobalEnabled(checked)
            }
        }
    }
}
