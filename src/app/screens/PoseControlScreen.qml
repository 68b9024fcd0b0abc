import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Quillmoor

// The pose tab: arm view, value cards, mode card, the trajectory tools, six sliders and the
// speed bar. Every decision lives in PoseControlScreenState; sliders are bound one way and
// report user moves only.
Item {
    id: screen

    property AppNavigator navigator: null
    // Room kept free at the bottom for what the shell draws over the page.
    property real bottomInset: 0
    readonly property alias pageState: pageState

    PoseControlScreenState {
        id: pageState
        navigator: screen.navigator
    }

    ResponsiveHelper {
        id: responsive
        screenWidth: screen.width
    }

    component Card: Rectangle {
        default property alias content: cardColumn.data
        property string title: ""
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + Theme.h(24)
        radius: Theme.cardRadius
        color: Theme.card
        ColumnLayout {
            id: cardColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(12) }
            spacing: Theme.h(8)
        }
    }

    component CardTitle: Text {
        textFormat: Text.PlainText
        color: Theme.white
        font.pixelSize: Theme.titleMediumSize
        font.bold: true
    }

    // One slider row of a stable model row: the delegate lives as long as its row, so a drag
    // keeps its slider while the value it sends comes back.
    component AxisSlider: ColumnLayout {
        id: axisRow
        required property int axis
        required property string label
        required property double value
        required property string sliderText
        required property double min
        required property double max
        required property color axisColor
        Layout.fillWidth: true
        spacing: Theme.h(2)
        RowLayout {
            Layout.fillWidth: true
            Rectangle {
                implicitWidth: badge.implicitWidth + Theme.w(14)
                implicitHeight: badge.implicitHeight + Theme.h(6)
                radius: Theme.r(6)
                color: Qt.rgba(axisRow.axisColor.r, axisRow.axisColor.g, axisRow.axisColor.b, 0.2)
                Text {
                    id: badge
                    anchors.centerIn: parent
                    text: axisRow.label
                    textFormat: Text.PlainText
                    color: axisRow.axisColor
                    font.pixelSize: Theme.smallSize
                    font.bold: true
                }
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "sliderValue_" + axisRow.label
                text: axisRow.sliderText
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.bodySize
            }
        }
        Slider {
            objectName: "slider_" + axisRow.label
            Layout.fillWidth: true
            from: axisRow.min
            to: axisRow.max
            // A stored value outside the range shows at the nearest end until the slider moves.
            value: axisRow.value
            Material.accent: axisRow.axisColor
            onMoved: pageState.moveAxis(axisRow.axis, value)
        }
    }

    component SpeedButton: Rectangle {
        id: speedButton
        property string label: ""
        property color tint: Theme.primary
        property bool active: false
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        radius: Theme.r(10)
        color: active ? tint : Theme.darkGrey
        // Without shaders (software scene graph) the raised one keeps a light edge instead.
        readonly property bool flat: Theme.drawnFlat(speedButton)
        border.width: active && !flat ? 0 : 1
        border.color: active ? Theme.flatEdge : Qt.rgba(1, 1, 1, 0.08)
        // The mode in force is raised.
        layer.enabled: active && !flat
        layer.effect: ElevationEffect { elevation: 4 }
        Text {
            anchors.centerIn: parent
            text: speedButton.label
            textFormat: Text.PlainText
            color: speedButton.active ? Theme.white : Theme.grey
            font.pixelSize: Theme.bodySize
            font.weight: speedButton.active ? Font.DemiBold : Font.Normal
        }
    }

    Item {
        anchors.fill: parent
        anchors.bottomMargin: screen.bottomInset

        Rectangle {
            id: titleBar
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: Theme.h(52)
            color: Theme.surface
            Text {
                anchors.centerIn: parent
                text: "姿态控制"
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.titleLargeSize
                font.bold: true
            }
        }

        RowLayout {
            anchors {
                left: parent.left; right: parent.right; top: titleBar.bottom; bottom: bottomBar.top
                margins: Theme.w(responsive.pagePadding)
            }
            spacing: Theme.w(responsive.cardSpacing)

            Rectangle {
                Layout.fillHeight: true
                Layout.fillWidth: true
                Layout.preferredWidth: responsive.isMobile ? 4 : 1
                radius: Theme.cardRadius
                color: Theme.card
                clip: true
                Arm3DView {
                    objectName: "arm3DView"
                    anchors.fill: parent
                }
            }

            Flickable {
                id: controlsScroll
                objectName: "controlsScroll"
                Layout.fillHeight: true
                Layout.fillWidth: true
                Layout.preferredWidth: responsive.isMobile ? 5 : 1
                contentHeight: controlsColumn.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { id: controlsBar }

                ColumnLayout {
                    id: controlsColumn
                    objectName: "controlsColumn"
                    // Clear of the scroll bar: the sliders and their figures end where it begins.
                    width: controlsScroll.width - controlsBar.width
                    spacing: Theme.h(responsive.cardSpacing)

                    GridLayout {
                        Layout.fillWidth: true
                        columns: 3
                        columnSpacing: Theme.w(8)
                        rowSpacing: Theme.h(8)
                        Repeater {
                            model: pageState.axisCards
                            Rectangle {
                                id: valueCard
                                required property string label
                                required property string cardTitle
                                required property string cardText
                                required property color axisColor
                                objectName: "valueCard_" + label
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                implicitHeight: valueColumn.implicitHeight + Theme.h(16)
                                radius: Theme.r(10)
                                color: Qt.rgba(valueCard.axisColor.r, valueCard.axisColor.g,
                                               valueCard.axisColor.b, 0.12)
                                border.color: Qt.rgba(valueCard.axisColor.r, valueCard.axisColor.g,
                                                      valueCard.axisColor.b, 0.4)
                                Column {
                                    id: valueColumn
                                    anchors.centerIn: parent
                                    spacing: Theme.h(2)
                                    Text {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: valueCard.cardTitle
                                        textFormat: Text.PlainText
                                        color: valueCard.axisColor
                                        font.pixelSize: Theme.smallSize
                                    }
                                    Text {
                                        objectName: "valueText"
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: valueCard.cardText
                                        textFormat: Text.PlainText
                                        color: Theme.white
                                        font.pixelSize: Theme.titleMediumSize
                                        font.bold: true
                                    }
                                }
                            }
                        }
                    }

                    Card {
                        objectName: "modeCard"
                        CardTitle { text: "控制模式" }
                        SegmentedButton {
                            objectName: "poseModeSelector"
                            Layout.fillWidth: true
                            labels: ["绝对位姿", "相对偏移"]
                            selectedIndices: [pageState.poseMode]
                            onToggled: index => pageState.selectPoseMode(index)
                        }
                        CardTitle { text: "规划模式" }
                        SegmentedButton {
                            objectName: "planModeSelector"
                            Layout.fillWidth: true
                            labels: ["JOINT", "CARTESIAN"]
                            selectedIndices: [pageState.planMode]
                            onToggled: index => pageState.selectPlanMode(index)
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            CardTitle { Layout.fillWidth: true; text: "轨迹模式" }
                            PlainSwitch {
                                objectName: "trajectorySwitch"
                                checked: pageState.trajectoryMode
                                onToggled: pageState.setTrajectoryMode(checked)
                            }
                        }
                    }

                    Loader {
                        objectName: "editorSlot"
                        Layout.fillWidth: true
                        active: pageState.editor !== null
                        visible: active
                        sourceComponent: TrajectoryEditor {
                            editorState: pageState.editor
                        }
                    }

                    Loader {
                        objectName: "controlsSlot"
                        Layout.fillWidth: true
                        active: pageState.trajectoryMode && pageState.controls !== null
                        visible: active
                        sourceComponent: TrajectoryControls {
                            controls: pageState.controls
                        }
                    }

                    Card {
                        objectName: "positionCard"
                        CardTitle { text: "位置控制 (mm)" }
                        Repeater {
                            model: pageState.positionRows
                            AxisSlider {}
                        }
                    }

                    Card {
                        objectName: "orientationCard"
                        CardTitle { text: "姿态控制 (degree)" }
                        Repeater {
                            model: pageState.orientationRows
                            AxisSlider {}
                        }
                    }

                    // Lets the last card scroll above the bottom bar.
                    Item { Layout.fillWidth: true; implicitHeight: Theme.h(120) }
                }
            }
        }

        Rectangle {
            id: bottomBar
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: bottomColumn.implicitHeight + Theme.h(20)
            color: Theme.surface

            ColumnLayout {
                id: bottomColumn
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.w(12) }
                spacing: Theme.h(6)
                Row {
                    spacing: Theme.w(6)
                    MdiIcon { codePoint: 0xF029A; size: Theme.t(14); color: Theme.grey }  // gauge
                    Text {
                        text: "当前速度模式"
                        textFormat: Text.PlainText
                        color: Theme.grey
                        font.pixelSize: Theme.smallSize
                    }
                }
                RowLayout {
                    objectName: "speedRow"
                    Layout.fillWidth: true
                    Layout.preferredHeight: width / pageState.speedRowAspect(responsive.deviceType)
                    spacing: Theme.w(8)
                    SpeedButton {
                        objectName: "sportSpeed"
                        label: "运动"
                        tint: "#FF9800"
                        active: pageState.speedMode === SpeedMode.Sport
                    }
                    SpeedButton {
                        objectName: "normalSpeed"
                        label: "普通"
                        tint: "#2196F3"
                        active: pageState.speedMode === SpeedMode.Normal
                    }
                    SpeedButton {
                        objectName: "safeSpeed"
                        label: "安全"
                        tint: "#4CAF50"
                        active: pageState.speedMode === SpeedMode.Safe
                    }
                }
            }
        }
    }
}
