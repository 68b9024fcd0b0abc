import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The teaching page: the arm view with the selected tool path on the left; teaching, replay and
// the saved list on the right. Every decision lives in TrajectoryTeachingScreenState.
FeaturePage {
    id: screen

    readonly property alias pageState: pageState

    title: "轨迹示教"

    TrajectoryTeachingScreenState {
        id: pageState
        navigator: screen.navigator
    }

    ResponsiveHelper {
        id: responsive
        screenWidth: screen.width
    }

    Component.onDestruction: {
        armView.viewState.clearTrajectory()
        pageState.close()
    }

    component SectionTitle: RowLayout {
        id: section
        property string title: ""
        property string subtitle: ""
        spacing: Theme.w(8)
        Rectangle {
            Layout.preferredWidth: Theme.w(4)
            Layout.preferredHeight: Theme.h(32)
            radius: Theme.r(2)
            color: Theme.primary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.h(2)
            Text {
                text: section.title
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.titleMediumSize
                font.bold: true
            }
            Text {
                text: section.subtitle
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.smallSize
            }
        }
    }

    component WideButton: Button {
        id: wideButton
        property string label: ""
        property int iconCode: 0
        property bool busy: false
        property color tint: Theme.primary

        Layout.fillWidth: true
        implicitHeight: Theme.h(48)
        topInset: 0
        bottomInset: 0
        background: Rectangle {
            radius: Theme.r(10)
            color: wideButton.tint
            opacity: wideButton.enabled ? (wideButton.down ? 0.8 : 1) : 0.4
        }
        // Sized by its one child, the row: no ids in here, so the content item stays deferred.
        contentItem: Item {
            implicitWidth: children[0].implicitWidth
            implicitHeight: children[0].implicitHeight
            Row {
                anchors.centerIn: parent
                spacing: Theme.w(8)
                BusyIndicator {
                    visible: wideButton.busy
                    running: wideButton.busy
                    width: Theme.t(20)
                    height: Theme.t(20)
                    anchors.verticalCenter: parent.verticalCenter
                }
                MdiIcon {
                    visible: !wideButton.busy
                    codePoint: wideButton.iconCode
                    size: Theme.t(20)
                    color: Theme.white
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: wideButton.label
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.bodySize
                    font.bold: true
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: Theme.w(12)
        spacing: Theme.w(12)

        Rectangle {
            Layout.fillHeight: true
            Layout.fillWidth: true
            Layout.preferredWidth: responsive.deviceType === 0 ? 5 : 4
            radius: Theme.cardRadius
            color: Theme.card
            clip: true
            Arm3DView {
                id: armView
                objectName: "teachingArmView"
                anchors.fill: parent
                showTrajectory: true
            }
        }

        ScrollView {
            id: side
            Layout.fillHeight: true
            Layout.fillWidth: true
            Layout.preferredWidth: responsive.deviceType === 0 ? 5 : 6
            contentWidth: availableWidth
            // The scroll bar takes presses over its whole strip: the content stays clear of it.
            rightPadding: ScrollBar.vertical.width
            clip: true

            ColumnLayout {
                width: side.availableWidth
                spacing: Theme.h(12)

                SectionTitle {
                    Layout.fillWidth: true
                    title: "轨迹示教"
                    subtitle: "手动拖动机械臂录制轨迹并回放"
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: controlColumn.implicitHeight + Theme.h(24)
                    radius: Theme.cardRadius
                    color: Theme.card

                    ColumnLayout {
                        id: controlColumn
                        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(12) }
                        spacing: Theme.h(8)

                        WideButton {
                            objectName: "teachButton"
                            label: pageState.recording ? "结束示教" : "开始示教"
                            iconCode: pageState.recording ? 0xF04DB : 0xF044A  // stop / record
                            tint: pageState.recording ? "#F44336" : Theme.primary
                            enabled: pageState.connected
                            onClicked: pageState.pressTeach()
                        }
                        WideButton {
                            objectName: "replayButton"
                            label: pageState.replayLabel
                            busy: pageState.replayPhase === 1 || pageState.replayPhase === 2
                            iconCode: pageState.replayPhase === 3 ? 0xF03E4 : 0xF040A  // pause / play
                            tint: pageState.replayPhase === 1 ? "#0F766E"
                                  : pageState.replayPhase === 2 ? "#7C2D12"
                                  : pageState.replayPhase === 3 ? "#FF9800" : "#4CAF50"
                            enabled: pageState.replayEnabled
                            onClicked: pageState.pressReplay()
                        }
                        Text {
                            objectName: "replayHint"
                            Layout.fillWidth: true
                            text: pageState.replayHint
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.grey
                            font.pixelSize: Theme.smallSize
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                text: "重播速度"
                                textFormat: Text.PlainText
                                color: Theme.white
                                font.pixelSize: Theme.bodySize
                            }
                            Slider {
                                objectName: "speedSlider"
                                Layout.fillWidth: true
                                from: 5
                                to: 20
                                stepSize: 1
                                snapMode: Slider.SnapAlways
                                value: pageState.speedStep
                                enabled: !pageState.replayBusy
                                onMoved: pageState.setSpeedStep(Math.round(value))
                            }
                            Text {
                                objectName: "speedText"
                                text: pageState.speedText
                                textFormat: Text.PlainText
                                color: Theme.white
                                font.pixelSize: Theme.bodySize
                            }
                        }
                        PlainSwitch {
                            objectName: "loopSwitch"
                            text: "循环播放"
                            checked: pageState.loop
                            enabled: !pageState.replayBusy
                            onToggled: pageState.setLoop(checked)
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    SectionTitle {
                        Layout.fillWidth: true
                        title: "已保存轨迹"
                        subtitle: "选择轨迹进行重播、删除、导出"
                    }
                    TonalButton {
                        objectName: "importButton"
                        text: "导入"
                        iconCode: 0xF01DA  // download
                        onClicked: pageState.importTrajectory()
                    }
                    TonalButton {
                        objectName: "exportButton"
                        text: "导出"
                        iconCode: 0xF0552  // upload
                        onClicked: pageState.exportSelectedTrajectory()
                    }
                }

                ColumnLayout {
                    objectName: "emptyNote"
                    visible: pageState.trajectories.length === 0
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.h(24)
                    spacing: Theme.h(6)
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: "暂无保存的轨迹"
                        textFormat: Text.PlainText
                        color: Theme.grey
                        font.pixelSize: Theme.bodySize
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "请先进行示教保存，或点击上方“导入”从文件加载"
                        textFormat: Text.PlainText
                        color: Theme.darkGrey
                        font.pixelSize: Theme.smallSize
                    }
                }

                Repeater {
                    model: pageState.trajectories
                    delegate: Rectangle {
                        id: entry
                        objectName: "trajectoryEntry"
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        implicitHeight: Theme.h(60)
                        radius: Theme.r(12)
                        color: entry.modelData.selected ? Qt.rgba(0, 188 / 255, 212 / 255, 0.18) : Theme.card
                        border.width: entry.modelData.selected ? 1 : 0
                        border.color: Theme.primary

                        MouseArea {
                            anchors.fill: parent
                            onClicked: pageState.selectTrajectory(entry.index)
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: Theme.w(12)
                            anchors.rightMargin: Theme.w(4)
                            spacing: Theme.w(12)
                            Rectangle {
                                Layout.preferredWidth: Theme.t(32)
                                Layout.preferredHeight: Theme.t(32)
                                radius: width / 2
                                color: entry.modelData.selected ? Theme.primary : Theme.darkGrey
                                Text {
                                    anchors.centerIn: parent
                                    text: entry.index + 1
                                    textFormat: Text.PlainText
                                    color: Theme.white
                                    font.pixelSize: Theme.smallSize
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: Theme.h(2)
                                Text {
                                    Layout.fillWidth: true
                                    text: entry.modelData.name
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: Theme.white
                                    font.pixelSize: Theme.bodySize
                                    font.bold: entry.modelData.selected
                                }
                                Text {
                                    text: entry.modelData.countText
                                    textFormat: Text.PlainText
                                    color: Theme.grey
                                    font.pixelSize: Theme.smallSize
                                }
                            }
                            IconAction {
                                objectName: "deleteTrajectory"
                                iconCode: 0xF0A7A  // trash-can-outline
                                iconColor: "#F44336"
                                tip: "删除"
                                onClicked: pageState.deleteTrajectory(entry.index)
                            }
                        }
                    }
                }
            }
        }
    }
}
