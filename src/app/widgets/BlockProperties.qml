import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The selected block's editors with the arm's live values and the recorders. Controls show the
// stored values one way and write through the page state's typed setters on user moves only,
// so a value read from a file is kept until the operator changes it.
Rectangle {
    id: panel

    property BlockProgrammingScreenState pageState
    readonly property var editor: pageState ? pageState.editor : ({ type: -1 })
    readonly property int type: editor.type

    color: Theme.surface

    component PropertyItem: ColumnLayout {
        id: propertyItem
        property string label: ""
        default property alias editors: holder.data
        Layout.fillWidth: true
        spacing: Theme.h(4)
        Text {
            text: propertyItem.label
            textFormat: Text.PlainText
            color: Theme.grey
            font.pixelSize: Theme.smallSize
        }
        ColumnLayout {
            id: holder
            Layout.fillWidth: true
            spacing: Theme.h(4)
        }
    }

    component ValueText: Text {
        textFormat: Text.PlainText
        color: Theme.white
        font.pixelSize: Theme.bodySize
    }

    component Note: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Qt.rgba(1, 1, 1, 0.7)
        font.pixelSize: Theme.smallSize
    }

    component WideButton: TonalButton {
        Layout.fillWidth: true
    }

    // A slider that writes only when the operator moves it.
    component ValueSlider: RowLayout {
        id: valueSlider
        property alias from: slider.from
        property alias to: slider.to
        property real value: 0
        property string valueText: ""
        signal moved(real value)
        Layout.fillWidth: true
        Slider {
            id: slider
            Layout.fillWidth: true
            value: valueSlider.value
            onMoved: valueSlider.moved(value)
        }
        ValueText {
            Layout.minimumWidth: Theme.w(48)
            horizontalAlignment: Text.AlignRight
            text: valueSlider.valueText
        }
    }

    EmptyState {
        objectName: "propertiesEmpty"
        anchors.fill: parent
        visible: panel.type < 0
        iconCode: 0xF03EB  // pencil
        headline: "选择一个积木块\n编辑其属性"
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        visible: panel.type >= 0
        contentWidth: availableWidth
        // The scroll bar takes presses over its whole strip: the content stays clear of it.
        rightPadding: ScrollBar.vertical.width
        clip: true

        ColumnLayout {
            width: scroll.availableWidth - Theme.w(24)
            x: Theme.w(12)
            spacing: Theme.h(12)

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: Theme.h(12)
                Text {
                    Layout.fillWidth: true
                    text: "属性编辑"
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.titleMediumSize
                    font.bold: true
                }
                IconAction {
                    objectName: "propertiesDelete"
                    iconCode: 0xF01B4  // delete
                    iconColor: "#F44336"
                    tip: "删除积木"
                    onClicked: panel.pageState.deleteSelectedBlock()
                }
            }

            PropertyItem {
                label: "类型"
                ValueText { text: panel.editor.typeName || "" }
            }

            // moveJoint
            PropertyItem {
                visible: panel.type === 0
                label: "当前关节角度"
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.w(4)
                    Repeater {
                        model: panel.pageState ? panel.pageState.jointReadouts : []
                        ColumnLayout {
                            id: jointCell
                            required property int index
                            required property string modelData
                            Layout.fillWidth: true
                            spacing: 0
                            Text {
                                text: "J" + (jointCell.index + 1)
                                textFormat: Text.PlainText
                                color: Theme.grey
                                font.pixelSize: Theme.smallSize
                            }
                            Text {
                                objectName: "jointReadout"
                                text: jointCell.modelData
                                textFormat: Text.PlainText
                                color: Theme.white
                                font.pixelSize: Theme.smallSize
                            }
                        }
                    }
                }
            }
            PropertyItem {
                visible: panel.type === 0 && (panel.editor.linkedCount || 0) > 0
                objectName: "linkedNote"
                label: "联动姿态"
                Note { text: "当前积木将同时发送 " + (panel.editor.linkedCount || 0) + " 个关节目标；修改单关节参数后会切回单关节模式。" }
            }
            WideButton {
                visible: panel.type === 0
                objectName: "recordAllJoints"
                text: "记录联动姿态"
                iconCode: 0xF0279  // format-list-bulleted
                onClicked: panel.pageState.recordAllJoints()
            }
            PropertyItem {
                visible: panel.type === 0
                label: "关节"
                RowLayout {
                    Layout.fillWidth: true
                    PlainComboBox {
                        objectName: "jointChoice"
                        Layout.fillWidth: true
                        model: ["J1", "J2", "J3", "J4", "J5", "J6"]
                        currentIndex: panel.type === 0 ? panel.editor.jointChoice : -1
                        onActivated: index => panel.pageState.setJointId(index + 1)
                    }
                    IconAction {
                        objectName: "recordJoint"
                        iconCode: 0xF04FE  // target
                        iconColor: Theme.primary
                        tip: "记录当前角度"
                        onClicked: panel.pageState.recordJointAngle(Math.max(1, panel.editor.jointChoice + 1))
                    }
                }
            }
            PropertyItem {
                visible: panel.type === 0
                label: "目标角度 (°)"
                ValueSlider {
                    objectName: "angleSlider"
                    from: -180
                    to: 180
                    value: panel.type === 0 ? panel.editor.angle : 0
                    valueText: panel.editor.angleText || ""
                    onMoved: value => panel.pageState.setJointAngle(value)
                }
            }

            // moveToPose
            PropertyItem {
                visible: panel.type === 1
                label: "当前末端位姿"
                RowLayout {
                    Layout.fillWidth: true
                    Repeater {
                        model: ["X", "Y", "Z"]
                        ColumnLayout {
                            id: axisCell
                            required property int index
                            required property string modelData
                            Layout.fillWidth: true
                            spacing: 0
                            Text {
                                text: axisCell.modelData
                                textFormat: Text.PlainText
                                color: Theme.grey
                                font.pixelSize: Theme.smallSize
                            }
                            Text {
                                objectName: "poseReadout"
                                text: (panel.pageState ? panel.pageState.poseReadouts[axisCell.index] : "--") + " mm"
                                textFormat: Text.PlainText
                                color: Theme.white
                                font.pixelSize: Theme.smallSize
                            }
                        }
                    }
                }
            }
            WideButton {
                visible: panel.type === 1
                objectName: "recordPose"
                text: "记录当前位姿"
                iconCode: 0xF04FE  // target
                onClicked: panel.pageState.recordCurrentPose()
            }
            Repeater {
                model: [{ label: "X (mm)", from: -500 }, { label: "Y (mm)", from: -500 }, { label: "Z (mm)", from: 0 }]
                PropertyItem {
                    id: axisItem
                    required property int index
                    required property var modelData
                    visible: panel.type === 1
                    label: modelData.label
                    ValueSlider {
                        objectName: "axisSlider"
                        from: axisItem.modelData.from
                        to: 500
                        value: panel.type === 1 ? panel.editor.axes[axisItem.index] : 0
                        valueText: panel.type === 1 ? panel.editor.axisTexts[axisItem.index] : ""
                        onMoved: value => panel.pageState.setPoseAxis(axisItem.index, value)
                    }
                }
            }
            PropertyItem {
                visible: panel.type === 1
                label: "规划模式"
                SegmentedButton {
                    objectName: "planMode"
                    labels: ["JOINT", "CARTESIAN"]
                    selectedIndices: panel.type === 1 && panel.editor.planChoice >= 0 ? [panel.editor.planChoice] : []
                    onToggled: index => panel.pageState.setPlanMode(index === 0 ? "joint" : "cartesian")
                }
            }

            // gripper
            PropertyItem {
                visible: panel.type === 2
                label: "开合度"
                ValueSlider {
                    objectName: "openingSlider"
                    from: 0
                    to: 1
                    value: panel.type === 2 ? panel.editor.opening : 0
                    valueText: panel.editor.openingText || ""
                    onMoved: value => panel.pageState.setGripperOpening(value)
                }
            }

            // wait
            PropertyItem {
                visible: panel.type === 3
                label: "等待时间 (秒)"
                ValueSlider {
                    objectName: "secondsSlider"
                    from: 0.1
                    to: 10
                    value: panel.type === 3 ? panel.editor.seconds : 0.1
                    valueText: panel.editor.secondsText || ""
                    onMoved: value => panel.pageState.setWaitSeconds(value)
                }
            }

            // zeroGravity, backToZero, backToInitial
            PropertyItem {
                visible: panel.type >= 4 && panel.type <= 6
                label: "说明"
                Note { text: "此积木无需配置参数" }
            }

            // setSpeed
            PropertyItem {
                visible: panel.type === 7
                label: "速度模式"
                PlainComboBox {
                    objectName: "speedChoice"
                    Layout.fillWidth: true
                    model: ["安全模式 (慢)", "普通模式", "运动模式 (快)"]
                    currentIndex: panel.type === 7 ? panel.editor.speedChoice : -1
                    onActivated: index => panel.pageState.setSpeedModeName(["safe", "normal", "sport"][index])
                }
            }

            // playTrajectory
            PropertyItem {
                visible: panel.type === 8 && panel.editor.trajectoryCount === 0
                label: "轨迹"
                Note { text: "当前还没有已保存轨迹，请先去示教页面录制。" }
                WideButton {
                    objectName: "openTeaching"
                    text: "跳转去录制"
                    iconCode: 0xF044B  // record-rec
                    onClicked: panel.pageState.openTrajectoryTeaching()
                }
            }
            PropertyItem {
                visible: panel.type === 8 && panel.editor.trajectoryCount > 0
                label: "选择轨迹"
                PlainComboBox {
                    id: trajectoryChoice
                    objectName: "trajectoryChoice"
                    Layout.fillWidth: true
                    model: panel.pageState ? panel.pageState.trajectoryChoices : []
                    currentIndex: panel.type === 8 ? panel.editor.trajectoryChoice : -1
                    displayText: currentIndex < 0 ? "请选择一条轨迹" : currentText
                    onActivated: index => panel.pageState.chooseTrajectory(index)
                }
            }
            PropertyItem {
                visible: panel.type === 8 && panel.editor.trajectoryCount > 0
                label: "说明"
                Note {
                    objectName: "trajectoryNote"
                    text: panel.editor.trajectoryNote || ""
                }
            }
            Item { Layout.preferredHeight: Theme.h(12) }
        }
    }
}
