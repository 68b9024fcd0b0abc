import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The hand-eye calibration page "手眼标定": state, preview workspace, workflow, samples and
// result, and the exit flow. Every decision lives in HandEyeCalibrationScreenState.
FeaturePage {
    id: page

    title: "手眼标定"
    readonly property alias pageState: pageState
    property bool firstFrameDrawn: false

    HandEyeCalibrationScreenState {
        id: pageState
        navigator: page.navigator
    }

    // The calibration starts once the page's first frame is on screen.
    Connections {
        target: page.Window.window
        enabled: page.Window.window !== null && !page.firstFrameDrawn
        function onFrameSwapped() {
            page.firstFrameDrawn = true
            pageState.pageShown()
        }
    }

    actions: [
        Button {
            objectName: "exitCalibration"
            visible: pageState.bodyState === 2
            flat: true
            enabled: !pageState.exiting
            onClicked: pageState.exitCalibration()
            contentItem: Row {
                spacing: 6
                BusyIndicator {
                    visible: pageState.exiting
                    running: visible
                    width: 18
                    height: 18
                }
                MdiIcon {
                    visible: !pageState.exiting
                    codePoint: 0xF0156  // close
                    size: 18
                    color: "#FF5252"
                }
                Text {
                    text: "退出标定"
                    textFormat: Text.PlainText
                    color: "#FF5252"
                    font.pixelSize: Theme.bodySize
                }
            }
        }
    ]

    component Section: Rectangle {
        id: section
        property int iconCode: 0
        property string heading: ""
        default property alias body: sectionBody.data
        implicitHeight: sectionColumn.implicitHeight + 32
        radius: Theme.cardRadius
        color: Theme.card
        ColumnLayout {
            id: sectionColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 10
            RowLayout {
                spacing: 8
                MdiIcon { codePoint: section.iconCode; size: 20; color: Theme.primary }
                Text {
                    text: section.heading
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.titleMediumSize
                    font.weight: Font.DemiBold
                }
            }
            ColumnLayout {
                id: sectionBody
                Layout.fillWidth: true
                spacing: 10
            }
        }
    }

    // The text itself is the layout's item: its wrapped height reaches the layout directly,
    // where a box sized from a child text's height was left at its old height when the text
    // grew from two lines to three.
    component Note: Text {
        id: note
        property color tint: Qt.rgba(1, 1, 1, 0.05)
        property color textColor: Qt.rgba(1, 1, 1, 0.85)
        Layout.fillWidth: true
        padding: 10
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: note.textColor
        font.pixelSize: Theme.bodySize
        Rectangle {
            anchors.fill: parent
            z: -1
            radius: 10
            color: note.tint
        }
    }

    component Pill: Rectangle {
        id: pill
        property string text: ""
        property color tint: Theme.grey
        implicitWidth: pillText.implicitWidth + 20
        implicitHeight: pillText.implicitHeight + 10
        radius: height / 2
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.18)
        Text {
            id: pillText
            anchors.centerIn: parent
            text: pill.text
            textFormat: Text.PlainText
            color: pill.tint
            font.pixelSize: Theme.smallSize
            font.weight: Font.DemiBold
        }
    }

    component Picker: ColumnLayout {
        id: picker
        property string label: ""
        property var items: []
        property int selected: -1
        property bool usable: false
        signal picked(int index)
        Layout.fillWidth: true
        spacing: 4
        Text {
            text: picker.label
            textFormat: Text.PlainText
            color: Theme.grey
            font.pixelSize: Theme.smallSize
        }
        PlainComboBox {
            objectName: "picker_" + picker.label
            Layout.fillWidth: true
            model: picker.items
            textRole: "text"
            currentIndex: picker.selected
            displayText: currentIndex < 0 ? "" : currentText
            enabled: picker.usable && picker.items.length > 0
            onActivated: index => picker.picked(index)
        }
    }

    // No arm.
    Column {
        objectName: "disconnectedState"
        visible: pageState.bodyState === 0
        anchors.centerIn: parent
        spacing: 16
        MdiIcon { anchors.horizontalCenter: parent.horizontalCenter; codePoint: 0xF0101; size: 72; color: Theme.grey }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "请先连接机械臂后再进入手眼标定"
            textFormat: Text.PlainText
            color: Theme.white
            font.pixelSize: Theme.bodySize
        }
    }

    // The arm is set to have no camera.
    Rectangle {
        objectName: "cameraDisabledState"
        visible: pageState.bodyState === 1
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, Theme.w(520))
        implicitHeight: disabledColumn.implicitHeight + 40
        height: implicitHeight
        radius: Theme.cardRadius
        color: Theme.card
        ColumnLayout {
            id: disabledColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            spacing: 12
            RowLayout {
                spacing: 8
                MdiIcon { codePoint: 0xF0101; size: 22; color: Theme.grey }
                Text {
                    text: "当前设备未连接相机"
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.titleMediumSize
                    font.weight: Font.DemiBold
                }
            }
            Chip { label: "当前设备: "; value: pageState.serial }
            Chip { label: "设备配置: "; value: "末端相机已设为未连接" }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "如需查看末端画面或进行手眼标定，请返回连接页，在“设备配置”中把末端相机改为“自动检测”或“已连接相机”。"
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.smallSize
            }
        }
    }

    Flickable {
        id: list
        objectName: "calibrationBody"
        visible: pageState.bodyState === 2
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true

        readonly property bool wide: width >= 1040
        readonly property bool widePanes: width >= 1180

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: list.width - 32
            spacing: 16

            Section {
                objectName: "runtimeSection"
                Layout.fillWidth: true
                iconCode: 0xF11EF  // state-machine
                heading: "标定状态"
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Pill { objectName: "phasePill"; text: pageState.phaseLabel; tint: pageState.phaseColor }
                    Text {
                        text: "设备: " + pageState.displayName
                        textFormat: Text.PlainText
                        color: Theme.white
                        font.pixelSize: Theme.bodySize
                    }
                    Pill {
                        objectName: "sessionPill"
                        text: pageState.hasSession ? "已采样 " + (pageState.acceptedCount + pageState.rejectedCount) : "会话未开始"
                        tint: pageState.hasSession ? Theme.secondary : Theme.grey
                    }
                    Pill {
                        objectName: "resultPill"
                        text: pageState.hasResult ? "结果已生成" : "结果未生成"
                        tint: pageState.hasResult ? "#69F0AE" : Theme.grey
                    }
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Chip { objectName: "deviceChip"; label: "当前设备: "; value: pageState.displayName }
                    Chip { objectName: "serialChip"; visible: pageState.showSerialChip; label: "序列号: "; value: pageState.serial }
                    Chip { objectName: "phaseChip"; label: "当前状态: "; value: pageState.phaseLabel }
                    Chip { label: "已采纳: "; value: String(pageState.acceptedCount) }
                    Chip { label: "已拒绝: "; value: String(pageState.rejectedCount) }
                }
                Note { objectName: "feedbackBox"; visible: pageState.feedbackMessage !== ""; text: pageState.feedbackMessage }
                Note {
                    objectName: "errorBox"
                    visible: pageState.errorMessage !== ""
                    text: pageState.errorMessage
                    tint: Qt.rgba(1, 0.32, 0.32, 0.15)
                    textColor: "#FF8A80"
                }
                RowLayout {
                    spacing: 12
                    TonalButton {
                        objectName: "recheckButton"
                        text: "重新检查"
                        iconCode: 0xF0450  // refresh
                        onClicked: pageState.refresh()
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "退出标定会停止当前标定环境并返回上一页"
                        textFormat: Text.PlainText
                        color: Theme.grey
                        font.pixelSize: Theme.smallSize
                    }
                }
            }

            GridLayout {
                objectName: "previewAndWorkflow"
                Layout.fillWidth: true
                columns: list.wide ? 2 : 1
                columnSpacing: 16
                rowSpacing: 16

                HandEyePreviewWorkspace {
                    objectName: "previewWorkspace"
                    pageState: page.pageState
                    Layout.fillWidth: true
                    Layout.preferredWidth: 11
                    Layout.alignment: Qt.AlignTop
                }

                Section {
                    objectName: "workflowSection"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 9
                    Layout.alignment: Qt.AlignTop
                    iconCode: 0xF027B  // format-list-numbered
                    heading: "标定流程"
                    Note {
                        objectName: "workflowNote"
                        text: pageState.prepared
                              ? "1. 选择相机、参数和标定板\n2. 点击“开始标定”进入采样\n3. 按左侧实时画面提示移动标定板并完成计算"
                              : "正在准备标定环境。准备完成后，再选择相机和标定板开始采样。"
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        Chip { label: "会话: "; value: pageState.hasSession ? "进行中" : "未开始" }
                        Chip { label: "已采纳: "; value: String(pageState.acceptedCount) }
                        Chip { label: "已拒绝: "; value: String(pageState.rejectedCount) }
                        Chip { label: "结果: "; value: pageState.hasResult ? "已生成" : "未生成" }
                    }
                    Picker {
                        label: "相机"
                        items: pageState.cameraItems
                        selected: pageState.cameraIndex
                        usable: pageState.prepared
                        onPicked: index => pageState.selectCamera(index)
                    }
                    Picker {
                        label: "相机参数"
                        items: pageState.profileItems
                        selected: pageState.profileIndex
                        usable: pageState.prepared
                        onPicked: index => pageState.selectProfile(index)
                    }
                    Picker {
                        label: "标定板"
                        items: pageState.boardItems
                        selected: pageState.boardIndex
                        usable: pageState.prepared
                        onPicked: index => pageState.selectBoard(index)
                    }
                    Note {
                        objectName: "configHint"
                        visible: pageState.configHint !== ""
                        text: pageState.configHint
                        tint: Qt.rgba(1, 0.67, 0.25, 0.15)
                        textColor: "#FFAB40"
                    }
                    RowLayout {
                        spacing: 8
                        TonalButton {
                            objectName: "startSessionButton"
                            text: "开始标定"
                            iconCode: 0xF040A  // play
                            busy: pageState.phase === 4
                            enabled: pageState.canStartSession
                            onClicked: pageState.startSession()
                        }
                        TonalButton {
                            objectName: "restartButton"
                            visible: pageState.canRestart
                            text: "重新标定"
                            iconCode: 0xF0450
                            onClicked: pageState.restartCalibration()
                        }
                    }
                }
            }

            // Positioners and anchors only, no layouts: the sample cards and result lines come
            // and go with every event, and the nested layouts here were left unarranged after
            // such a change (every card at one spot, the buttons over the card's edge).
            Rectangle {
                objectName: "samplingSection"
                Layout.fillWidth: true
                implicitHeight: samplingColumn.implicitHeight + 32
                radius: Theme.cardRadius
                color: Theme.card

                Column {
                    id: samplingColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 10

                    Row {
                        spacing: 8
                        MdiIcon { codePoint: 0xF0128; size: 20; color: Theme.primary }  // chart-bar
                        Text {
                            text: "采样与结果"
                            textFormat: Text.PlainText
                            color: Theme.white
                            font.pixelSize: Theme.titleMediumSize
                            font.weight: Font.DemiBold
                        }
                    }

                    // Side by side from 1180 on, else the results below the samples.
                    Item {
                        id: samplePanes
                        objectName: "samplePanes"
                        readonly property int columns: list.widePanes ? 2 : 1
                        readonly property real paneWidth: columns === 2 ? (width - 16) / 2 : width
                        width: parent.width
                        height: columns === 2 ? Math.max(samplePane.height, resultPane.height)
                                              : samplePane.height + 16 + resultPane.height

                        Column {
                            id: samplePane
                            objectName: "samplePane"
                            width: samplePanes.paneWidth
                            spacing: 8
                            Text {
                                text: "采样记录"
                                textFormat: Text.PlainText
                                color: Theme.white
                                font.pixelSize: Theme.bodySize
                                font.weight: Font.DemiBold
                            }
                            Note {
                                width: parent.width
                                visible: pageState.sampleCards.length === 0
                                text: "还没有采样记录。开始采样后，系统会在这里显示每次采集结果。"
                            }
                            Repeater {
                                model: pageState.sampleCards
                                Rectangle {
                                    id: sampleCard
                                    required property var modelData
                                    objectName: "sampleCard"
                                    width: samplePane.width
                                    height: Math.max(sampleTexts.height, sampleMark.height) + 16
                                    radius: 10
                                    color: Qt.rgba(1, 1, 1, 0.04)
                                    border.color: modelData.accepted ? "#69F0AE" : "#FFAB40"
                                    MdiIcon {
                                        id: sampleMark
                                        anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                                        codePoint: sampleCard.modelData.accepted ? 0xF012C : 0xF0028  // check, alert-circle
                                        size: 18
                                        color: sampleCard.modelData.accepted ? "#69F0AE" : "#FFAB40"
                                    }
                                    Text {
                                        id: sampleScore
                                        anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
                                        text: sampleCard.modelData.score
                                        textFormat: Text.PlainText
                                        color: Theme.white
                                        font.pixelSize: Theme.bodySize
                                    }
                                    Column {
                                        id: sampleTexts
                                        anchors {
                                            left: sampleMark.right; leftMargin: 8
                                            right: sampleScore.left; rightMargin: 8
                                            verticalCenter: parent.verticalCenter
                                        }
                                        Text {
                                            width: parent.width
                                            text: sampleCard.modelData.sampleId
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            color: Theme.white
                                            font.bold: true
                                            font.pixelSize: Theme.bodySize
                                        }
                                        Text {
                                            width: parent.width
                                            visible: text !== ""
                                            text: sampleCard.modelData.detail
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            color: Theme.grey
                                            font.pixelSize: Theme.smallSize
                                        }
                                    }
                                }
                            }
                            Flow {
                                width: parent.width
                                spacing: 8
                                TonalButton {
                                    objectName: "solveButton"
                                    text: "计算结果"
                                    iconCode: 0xF00EC  // calculator
                                    busy: pageState.phase === 6
                                    enabled: pageState.canSolve
                                    onClicked: pageState.solve()
                                }
                                TonalButton {
                                    objectName: "applyButton"
                                    text: "应用结果"
                                    iconCode: 0xF012C
                                    busy: pageState.phase === 8
                                    enabled: pageState.canApply
                                    onClicked: pageState.applyResult()
                                }
                                TonalButton {
                                    objectName: "rollbackButton"
                                    text: "恢复上一次"
                                    iconCode: 0xF054D  // undo-variant
                                    busy: pageState.phase === 9
                                    enabled: pageState.canRollback
                                    onClicked: pageState.rollbackResult()
                                }
                            }
                        }

                        Column {
                            id: resultPane
                            objectName: "resultPane"
                            x: samplePanes.columns === 2 ? samplePanes.paneWidth + 16 : 0
                            y: samplePanes.columns === 2 ? 0 : samplePane.height + 16
                            width: samplePanes.paneWidth
                            spacing: 8
                            Text {
                                text: "标定结果"
                                textFormat: Text.PlainText
                                color: Theme.white
                                font.pixelSize: Theme.bodySize
                                font.weight: Font.DemiBold
                            }
                            Note {
                                width: parent.width
                                visible: !pageState.hasResult
                                text: "完成采样并计算后，这里会显示标定结果。"
                            }
                            Repeater {
                                model: pageState.resultLines
                                Text {
                                    required property var modelData
                                    width: resultPane.width
                                    text: modelData.label + ": " + modelData.value
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: Theme.white
                                    font.pixelSize: Theme.bodySize
                                }
                            }
                            Text {
                                visible: pageState.matrixText !== ""
                                text: "标定矩阵"
                                textFormat: Text.PlainText
                                color: Theme.white
                                font.pixelSize: Theme.bodySize
                                font.weight: Font.DemiBold
                            }
                            TextEdit {
                                objectName: "matrixText"
                                visible: pageState.matrixText !== ""
                                width: parent.width
                                readOnly: true
                                selectByMouse: true
                                text: pageState.matrixText
                                textFormat: TextEdit.PlainText
                                color: Theme.white
                                font.family: "monospace"
                                font.pixelSize: Theme.smallSize
                            }
                        }
                    }
                }
            }
        }
    }

    PullToRefresh {
        objectName: "pullToRefresh"
        flickable: list
        visible: pageState.bodyState === 2 && (spinning || pullDistance > 0)
        refreshing: pageState.phase === 1
        anchors.top: list.top
        anchors.horizontalCenter: list.horizontalCenter
        onRefreshRequested: pageState.refresh()
    }
}
