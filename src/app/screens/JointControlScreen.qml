import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The joint tab: arm view, command-mode card, one slider card per joint (and the gripper), and
// the bottom bar. Every decision lives in JointControlScreenState; sliders are bound one way
// and report user moves only.
Item {
    id: screen

    // Set by the shell; the page does not read it.
    property bool fromShell: false
    // Room kept free at the bottom for what the shell draws over the page.
    property real bottomInset: 0
    readonly property alias pageState: pageState

    JointControlScreenState {
        id: pageState
    }

    ResponsiveHelper {
        id: responsive
        screenWidth: screen.width
    }

    Text {
        objectName: "notConnectedText"
        visible: !pageState.connected
        anchors.centerIn: parent
        text: "未连接机器人"
        textFormat: Text.PlainText
        color: Theme.white
        font.pixelSize: Theme.titleMediumSize
    }

    component BottomButton: Button {
        id: bottomButton
        property string label: ""
        property color tint: Theme.primary
        property bool highlightEnabled: false
        property bool isActive: false
        property int iconCode: 0

        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: Theme.h(44)
        topInset: 0
        bottomInset: 0
        background: Rectangle {
            radius: Theme.r(10)
            color: bottomButton.isActive || (bottomButton.highlightEnabled && bottomButton.enabled)
                   ? bottomButton.tint : Theme.darkGrey
            opacity: bottomButton.enabled ? (bottomButton.down ? 0.8 : 1) : 0.45
        }
        // Sized by its one child, the row: no ids in here, so the content item stays deferred.
        contentItem: Item {
            implicitWidth: children[0].implicitWidth
            implicitHeight: children[0].implicitHeight
            Row {
                anchors.centerIn: parent
                spacing: Theme.w(4)
                MdiIcon {
                    visible: bottomButton.iconCode > 0
                    codePoint: bottomButton.iconCode
                    size: Theme.t(16)
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: bottomButton.label
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.bodySize
                    font.bold: bottomButton.isActive
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    component BottomSection: ColumnLayout {
        id: section
        property string title: ""
        property int iconCode: 0
        default property alias buttons: buttonRow.data

        Layout.fillWidth: true
        Layout.preferredWidth: 1
        spacing: Theme.h(6)

        Row {
            spacing: Theme.w(6)
            MdiIcon {
                codePoint: section.iconCode
                size: Theme.t(14)
                color: Theme.grey
            }
            Text {
                text: section.title
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.smallSize
            }
        }
        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            spacing: Theme.w(6)
        }
    }

    Item {
        id: connectedPage
        visible: pageState.connected
        anchors.fill: parent
        anchors.bottomMargin: screen.bottomInset

        Rectangle {
            id: titleBar
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: Theme.h(52)
            color: Theme.surface
            Text {
                anchors.centerIn: parent
                text: "关节控制"
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.titleMediumSize
                font.bold: true
            }
        }

        RowLayout {
            id: upperArea
            anchors {
                left: parent.left; right: parent.right; top: titleBar.bottom; bottom: bottomBar.top
                margins: Theme.w(responsive.pagePadding)
            }
            spacing: Theme.w(responsive.cardSpacing)

            Rectangle {
                objectName: "arm3DViewCard"
                Layout.fillHeight: true
                Layout.fillWidth: true
                Layout.preferredWidth: responsive.isMobile ? 3 : 4
                radius: Theme.cardRadius
                // Hidden under the arm view as soon as it draws: blending it in every window
                // frame would cost without showing.
                color: armView.coversArea ? "transparent" : Theme.card
                clip: true

                Item {
                    id: arm3DViewPlaceholder
                    objectName: "arm3DViewPlaceholder"
                    anchors.fill: parent

                    // Lights up the joint whose slider is held (currentHighlightedJointProvider).
                    Arm3DView {
                        id: armView
                        objectName: "arm3DView"
                        anchors.fill: parent
                    }
                }
            }

            Flickable {
                id: controlsScroll
                objectName: "controlsScroll"
                Layout.fillHeight: true
                Layout.fillWidth: true
                Layout.preferredWidth: responsive.isMobile ? 7 : 6
                contentHeight: controlsColumn.height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { id: controlsBar }

                Column {
                    id: controlsColumn
                    objectName: "controlsColumn"
                    // Clear of the scroll bar: the torque figures end where it begins.
                    width: controlsScroll.width - controlsBar.width
                    spacing: Theme.h(responsive.cardSpacing)

                    // Only while the arm is not enabled: it leaves no band behind.
                    Rectangle {
                        id: enableHint
                        objectName: "enableHint"
                        visible: pageState.showEnableHint
                        width: parent.width
                        height: hintRow.implicitHeight + Theme.h(20)
                        radius: Theme.r(10)
                        color: Qt.rgba(1, 0.92, 0.23, 0.15)
                        border.color: "#FFEB3B"
                        Row {
                            id: hintRow
                            anchors { left: parent.left; verticalCenter: parent.verticalCenter; leftMargin: Theme.w(12) }
                            spacing: Theme.w(8)
                            MdiIcon { codePoint: 0xF02FC; size: Theme.t(18); color: "#FFEB3B" }  // information
                            Text {
                                text: "请先点击使能，其他控制随后解锁"
                                textFormat: Text.PlainText
                                color: "#FFEB3B"
                                font.pixelSize: Theme.bodySize
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }

                    Rectangle {
                        id: commandModeCard
                        objectName: "commandModeCard"
                        width: parent.width
                        height: commandModeContent.implicitHeight + Theme.h(24)
                        radius: Theme.cardRadius
                        color: Theme.card

                        readonly property var selected: pageState.commandModes[pageState.commandMode]

                        ColumnLayout {
                            id: commandModeContent
                            anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(12) }
                            spacing: Theme.h(8)

                            RowLayout {
                                Layout.fillWidth: true
                                Text {
                                    Layout.fillWidth: true
                                    text: "机械臂控制模式"
                                    textFormat: Text.PlainText
                                    color: Theme.white
                                    font.pixelSize: Theme.titleMediumSize
                                    font.bold: true
                                }
                                Rectangle {
                                    implicitWidth: badgeText.implicitWidth + Theme.w(16)
                                    implicitHeight: badgeText.implicitHeight + Theme.h(6)
                                    radius: height / 2
                                    color: Qt.rgba(commandModeCard.selected.accent.r, commandModeCard.selected.accent.g,
                                                   commandModeCard.selected.accent.b, 0.2)
                                    Text {
                                        id: badgeText
                                        anchors.centerIn: parent
                                        text: commandModeCard.selected.label
                                        textFormat: Text.PlainText
                                        color: commandModeCard.selected.accent
                                        font.pixelSize: Theme.smallSize
                                    }
                                }
                            }

                            GridLayout {
                                Layout.fillWidth: true
                                columns: commandModeCard.width >= 560 ? 3 : 2
                                columnSpacing: Theme.w(8)
                                rowSpacing: Theme.h(8)
                                Repeater {
                                    model: pageState.commandModes
                                    BottomButton {
                                        objectName: "commandModeButton"
                                        required property var modelData
                                        required property int index
                                        label: modelData.label
                                        tint: modelData.accent
                                        isActive: pageState.commandMode === index
                                        enabled: pageState.commandModeButtonsEnabled
                                        onClicked: pageState.selectCommandMode(index)
                                    }
                                }
                            }

                            Text {
                                Layout.fillWidth: true
                                text: commandModeCard.selected.description
                                textFormat: Text.PlainText
                                color: Theme.grey
                                wrapMode: Text.WordWrap
                                font.pixelSize: Theme.smallSize
                            }
                        }
                    }

                    GridLayout {
                        id: jointGrid
                        width: parent.width
                        columns: responsive.isDesktop ? 2 : 1
                        columnSpacing: Theme.w(responsive.cardSpacing)
                        rowSpacing: Theme.h(responsive.cardSpacing)

                        Repeater {
                            model: pageState.jointCards
                            Rectangle {
                                id: jointCard
                                objectName: "jointCard"
                                required property int joint
                                required property double degrees
                                required property string angleText
                                required property double minDegrees
                                required property double maxDegrees
                                required property string velocityText
                                required property string torqueText
                                Layout.fillWidth: true
                                implicitHeight: jointColumn.implicitHeight + Theme.h(20)
                                radius: Theme.cardRadius
                                color: Theme.card

                                ColumnLayout {
                                    id: jointColumn
                                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(10) }
                                    spacing: Theme.h(4)
                                    RowLayout {
                                        Layout.fillWidth: true
                                        Text {
                                            text: "J" + jointCard.joint
                                            textFormat: Text.PlainText
                                            color: Theme.primary
                                            font.pixelSize: Theme.titleMediumSize
                                            font.bold: true
                                        }
                                        Text {
                                            objectName: "jointAngleText"
                                            text: jointCard.angleText
                                            textFormat: Text.PlainText
                                            color: Theme.white
                                            font.pixelSize: Theme.titleMediumSize
                                        }
                                        Item { Layout.fillWidth: true }
                                        MdiIcon { codePoint: 0xF0241; size: Theme.t(14); color: Theme.grey }  // flash
                                        Text { text: jointCard.velocityText; textFormat: Text.PlainText; color: Theme.grey; font.pixelSize: Theme.smallSize }
                                        MdiIcon { codePoint: 0xF029A; size: Theme.t(14); color: Theme.grey }  // gauge
                                        Text { text: jointCard.torqueText; textFormat: Text.PlainText; color: Theme.grey; font.pixelSize: Theme.smallSize }
                                    }
                                    Slider {
                                        objectName: "jointSlider"
                                        Layout.fillWidth: true
                                        from: jointCard.minDegrees
                                        to: jointCard.maxDegrees
                                        value: jointCard.degrees
                                        enabled: pageState.slidersEnabled
                                        onMoved: pageState.moveJoint(jointCard.joint, value)
                                        onPressedChanged: pageState.setJointPressed(jointCard.joint, pressed)
                                    }
                                }
                            }
                        }

                        Rectangle {
                            id: gripperCard
                            objectName: "gripperCard"
                            visible: pageState.gripperShown
                            Layout.fillWidth: true
                            implicitHeight: gripperColumn.implicitHeight + Theme.h(20)
                            radius: Theme.cardRadius
                            color: Theme.card

                            ColumnLayout {
                                id: gripperColumn
                                anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(10) }
                                spacing: Theme.h(4)
                                RowLayout {
                                    Text {
                                        text: "夹爪"
                                        textFormat: Text.PlainText
                                        color: Theme.primary
                                        font.pixelSize: Theme.titleMediumSize
                                        font.bold: true
                                    }
                                    Text {
                                        text: pageState.gripperPercentText
                                        textFormat: Text.PlainText
                                        color: Theme.white
                                        font.pixelSize: Theme.titleMediumSize
                                    }
                                }
                                Slider {
                                    objectName: "gripperSlider"
                                    Layout.fillWidth: true
                                    from: 0
                                    to: 1
                                    value: pageState.gripperPercent
                                    enabled: pageState.slidersEnabled
                                    onMoved: pageState.moveGripper(value)
                                }
                                RowLayout {
                                    Layout.fillWidth: true
                                    Text { text: "闭合"; textFormat: Text.PlainText; color: Theme.grey; font.pixelSize: Theme.smallSize }
                                    Item { Layout.fillWidth: true }
                                    Text { text: "张开"; textFormat: Text.PlainText; color: Theme.grey; font.pixelSize: Theme.smallSize }
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            id: bottomBar
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: bottomGrid.implicitHeight + Theme.h(20)
            color: Theme.surface

            GridLayout {
                id: bottomGrid
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.w(12) }
                columns: responsive.isMobile ? 2 : 3
                columnSpacing: Theme.w(16)
                rowSpacing: Theme.h(8)

                BottomSection {
                    title: "控制模式"
                    iconCode: 0xF0493  // cog
                    BottomButton {
                        objectName: "normalButton"
                        label: "正常"
                        isActive: pageState.controlMode === "normal"
                        enabled: pageState.normalButtonEnabled
                        onClicked: pageState.pressNormal()
                    }
                    BottomButton {
                        objectName: "zeroGravityButton"
                        label: "零重力"
                        isActive: pageState.controlMode === "zero_gravity"
                        enabled: pageState.zeroGravityButtonEnabled
                        onClicked: pageState.pressZeroGravity()
                    }
                    BottomButton {
                        objectName: "impedanceButton"
                        label: "阻抗"
                        enabled: pageState.impedanceButtonEnabled
                    }
                }

                BottomSection {
                    title: "命令"
                    iconCode: 0xF018D  // console
                    BottomButton {
                        objectName: "stopSendButton"
                        label: pageState.stopSendLabel
                        tint: "#F44336"
                        highlightEnabled: true
                        iconCode: 0xF04DB  // stop
                        enabled: pageState.stopSendButtonEnabled
                        onClicked: pageState.pressStopSend()
                    }
                    BottomButton {
                        objectName: "enableButton"
                        label: pageState.enableLabel
                        tint: pageState.armEnabled ? "#F44336" : "#4CAF50"
                        highlightEnabled: true
                        iconCode: 0xF0425  // power
                        enabled: pageState.enableButtonEnabled
                        onClicked: pageState.pressEnable()
                    }
                    BottomButton {
                        objectName: "backToZeroButton"
                        label: "零位"
                        iconCode: 0xF02DC  // home
                        enabled: pageState.homeButtonsEnabled
                        onClicked: pageState.pressBackToZero()
                    }
                    BottomButton {
                        objectName: "backToInitialButton"
                        label: "初始"
                        iconCode: 0xF0450  // refresh
                        enabled: pageState.homeButtonsEnabled
                        onClicked: pageState.pressBackToInitial()
                    }
                }

                BottomSection {
                    title: "速度模式"
                    iconCode: 0xF04C5  // speedometer
                    BottomButton {
                        objectName: "sportSpeedButton"
                        label: "运动"
                        tint: "#FF9800"
                        isActive: pageState.speedMode === SpeedMode.Sport
                        enabled: pageState.speedButtonsEnabled
                        onClicked: pageState.selectSpeedMode(SpeedMode.Sport)
                    }
                    BottomButton {
                        objectName: "normalSpeedButton"
                        label: "普通"
                        tint: "#2196F3"
                        isActive: pageState.speedMode === SpeedMode.Normal
                        enabled: pageState.speedButtonsEnabled
                        onClicked: pageState.selectSpeedMode(SpeedMode.Normal)
                    }
                    BottomButton {
                        objectName: "safeSpeedButton"
                        label: "安全"
                        tint: "#4CAF50"
                        isActive: pageState.speedMode === SpeedMode.Safe
                        enabled: pageState.speedButtonsEnabled
                        onClicked: pageState.selectSpeedMode(SpeedMode.Safe)
                    }
                }
            }
        }
    }
}
