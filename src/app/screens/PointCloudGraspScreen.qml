import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// "视觉抓取": the point-cloud grasp workflow step by step, the capture runtime's live preview
// and the 3D view of the clouds. Every decision lives in PointCloudGraspScreenState.
FeaturePage {
    id: screen

    readonly property alias pageState: pageState

    title: "视觉抓取"

    PointCloudGraspScreenState {
        id: pageState
    }

    ResponsiveHelper {
        id: responsive
        screenWidth: screen.width
    }

    component Card: Rectangle {
        id: card
        default property alias content: cardColumn.data
        property string title: ""
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + Theme.h(32)
        radius: Theme.cardRadius
        color: Theme.card
        ColumnLayout {
            id: cardColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(16) }
            spacing: Theme.h(10)
            Text {
                visible: card.title !== ""
                text: card.title
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.titleMediumSize
                font.weight: Font.DemiBold
            }
        }
    }

    component MetricTile: Rectangle {
        id: tile
        property string label: ""
        property string value: ""
        implicitWidth: Math.max(Theme.w(120), tileColumn.implicitWidth + Theme.w(24))
        implicitHeight: tileColumn.implicitHeight + Theme.h(16)
        radius: Theme.r(10)
        color: Qt.rgba(1, 1, 1, 0.05)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        Column {
            id: tileColumn
            x: Theme.w(12)
            y: Theme.h(8)
            spacing: Theme.h(2)
            Text { text: tile.label; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.6); font.pixelSize: Theme.t(12) }
            Text { text: tile.value; textFormat: Text.PlainText; color: Theme.white; font.pixelSize: Theme.t(15); font.bold: true }
        }
    }

    component StatusPill: Rectangle {
        id: pill
        property string label: ""
        property string value: ""
        property color tint: "#22D3EE"
        implicitWidth: pillColumn.implicitWidth + Theme.w(24)
        implicitHeight: pillColumn.implicitHeight + Theme.h(12)
        radius: height / 2
        color: Qt.rgba(pill.tint.r, pill.tint.g, pill.tint.b, 0.14)
        border.color: Qt.rgba(pill.tint.r, pill.tint.g, pill.tint.b, 0.4)
        Column {
            id: pillColumn
            anchors.centerIn: parent
            Text { text: pill.label; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.6); font.pixelSize: Theme.t(11) }
            Text { text: pill.value; textFormat: Text.PlainText; color: pill.tint; font.pixelSize: Theme.t(13); font.bold: true }
        }
    }

    component HintChip: Rectangle {
        id: hint
        property string text: ""
        implicitWidth: hintText.implicitWidth + Theme.w(20)
        implicitHeight: Theme.h(28)
        radius: Theme.r(14)
        color: Qt.rgba(1, 1, 1, 0.06)
        Text { id: hintText; anchors.centerIn: parent; text: hint.text; textFormat: Text.PlainText; color: "#CBD5E1"; font.pixelSize: Theme.t(12) }
    }

    component Field: ColumnLayout {
        id: field
        property string label: ""
        property alias text: input.text
        property alias placeholder: input.placeholderText
        property alias inputMethodHints: input.inputMethodHints
        signal edited(string text)
        spacing: Theme.h(4)
        Text { text: field.label; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: Theme.t(12) }
        TextField {
            id: input
            Layout.fillWidth: true
            leftPadding: Theme.w(10)
            rightPadding: Theme.w(10)
            color: Theme.white
            placeholderTextColor: Qt.rgba(1, 1, 1, 0.35)
            onTextEdited: field.edited(text)
            background: Rectangle { radius: Theme.r(8); color: Qt.rgba(1, 1, 1, 0.06); border.color: Qt.rgba(1, 1, 1, 0.12) }
        }
    }

    component ActionButton: PickActionButton {}

    // A filter chip: its icon before the label, tinted while selected.
    component FilterChip: Button {
        id: chip
        property int iconCode: 0
        checkable: true
        font.pixelSize: Theme.t(13)
        font.capitalization: Font.MixedCase
        leftPadding: Theme.w(10)
        rightPadding: Theme.w(12)
        topInset: 0
        bottomInset: 0
        background: Rectangle {
            implicitHeight: Theme.h(32)
            radius: Theme.r(8)
            color: chip.checked ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.22) : "transparent"
            border.width: 1
            border.color: chip.checked ? Theme.primary : Qt.rgba(1, 1, 1, 0.24)
        }
        contentItem: Row {
            spacing: Theme.w(6)
            MdiIcon {
                objectName: "chipIcon"
                codePoint: chip.iconCode
                size: Theme.t(16)
                color: chip.checked ? Theme.primary : Theme.white
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: chip.text
                textFormat: Text.PlainText
                color: chip.checked ? Theme.primary : Theme.white
                font: chip.font
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    // The intro card carries the page's notices and failures, at its end.
    FailureReveal {
        flickable: list
        target: errorText
        failure: pageState.errorMessage
    }

    Flickable {
        id: list
        objectName: "graspList"
        anchors.fill: parent
        contentHeight: pageColumn.implicitHeight + 2 * Theme.w(responsive.pagePadding)
        clip: true
        interactive: !pageState.pointerInScene
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: pageColumn
            x: Theme.w(responsive.pagePadding)
            y: Theme.w(responsive.pagePadding)
            width: list.width - 2 * Theme.w(responsive.pagePadding)
            spacing: Theme.w(responsive.cardSpacing)

            // 1. Intro
            Card {
                RowLayout {
                    spacing: Theme.w(8)
                    MdiIcon { codePoint: 0xF0208; size: Theme.t(22); color: Theme.primary }  // eye
                    Text { text: "点云抓取工作流"; textFormat: Text.PlainText; color: Theme.white; font.pixelSize: Theme.titleMediumSize; font.weight: Font.DemiBold }
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.7)
                    font.pixelSize: Theme.bodySize
                    text: "当前版本先把工作站流程接入 GUI：多帧扫描、点云重建、桌面分割、ICP 位姿拟合。抓取规划会在下一阶段继续接入。"
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.w(8)
                    HintChip { text: "1. 检查服务" }
                    HintChip { text: "2. 开始扫描" }
                    HintChip { text: "3. 重建 / 分割" }
                    HintChip { text: "4. 模型拟合" }
                }
                ProgressBar { visible: pageState.busy; indeterminate: true; Layout.fillWidth: true; implicitHeight: Theme.h(3) }
                Text { objectName: "busyText"; visible: pageState.busy; text: pageState.busyText; textFormat: Text.PlainText; color: "#CBD5E1"; font.pixelSize: Theme.bodySize }
                Text { id: infoText; objectName: "infoText"; visible: pageState.infoMessage !== ""; text: pageState.infoMessage; textFormat: Text.PlainText; color: "#4ADE80"; wrapMode: Text.Wrap; font.pixelSize: Theme.bodySize; Layout.fillWidth: true }
                Text { id: errorText; objectName: "errorText"; visible: pageState.errorMessage !== ""; text: pageState.errorMessage; textFormat: Text.PlainText; color: "#F87171"; wrapMode: Text.Wrap; font.pixelSize: Theme.bodySize; Layout.fillWidth: true }
            }

            // 2. Service
            Card {
                title: "本地工作站服务"
                Field {
                    Layout.fillWidth: true
                    label: "Service URL"
                    placeholder: "http://127.0.0.1:8893"
                    text: pageState.serviceUrl
                    onEdited: (text) => pageState.serviceUrl = text
                }
                RowLayout {
                    spacing: Theme.w(10)
                    ActionButton {
                        objectName: "checkService"
                        text: "检查服务"
                        iconCode: 0xF04D9  // stethoscope
                        enabled: !pageState.busy
                        onClicked: pageState.refreshHealth()
                    }
                    Rectangle {
                        visible: pageState.hasHealth
                        implicitWidth: chipText.implicitWidth + Theme.w(20)
                        implicitHeight: Theme.h(28)
                        radius: Theme.r(14)
                        color: pageState.healthOk ? "#3322C55E" : "#33F97316"
                        Text { id: chipText; anchors.centerIn: parent; text: pageState.healthChipText; textFormat: Text.PlainText; color: pageState.healthOk ? "#4ADE80" : "#FB923C"; font.pixelSize: Theme.bodySize }
                    }
                }
                Flow {
                    visible: pageState.hasHealth
                    Layout.fillWidth: true
                    spacing: Theme.w(8)
                    StatusPill { label: "Open3D"; value: pageState.open3dText; tint: pageState.open3dText === "未安装" ? "#FB923C" : "#22D3EE" }
                    StatusPill { label: "当前会话"; value: pageState.sessionLabel; tint: "#818CF8" }
                    StatusPill { label: "当前阶段"; value: pageState.stageText; tint: "#2DD4BF" }
                }
                Text {
                    visible: pageState.hasHealth && pageState.healthMessage !== ""
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: pageState.healthMessage
                    textFormat: Text.PlainText
                    color: pageState.healthOk ? Qt.rgba(1, 1, 1, 0.7) : "#FDBA74"
                    font.pixelSize: Theme.bodySize
                }
            }

            // 3. Scan
            Card {
                title: "扫描采集"
                RowLayout {
                    Layout.fillWidth: true
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.h(2)
                        Text { text: "当前机器人"; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.6); font.pixelSize: Theme.t(12) }
                        TextEdit { text: pageState.robotText; textFormat: TextEdit.PlainText; readOnly: true; selectByMouse: true; color: Theme.white; font.pixelSize: Theme.bodySize }
                    }
                    StatusPill { label: "抓取 Runtime"; value: pageState.robotPresent ? "已连接" : "未连接"; tint: pageState.robotPresent ? "#4ADE80" : "#FB923C" }
                }
                Rectangle {
                    objectName: "previewViewport"
                    Layout.fillWidth: true
                    implicitHeight: Theme.h(240)
                    radius: Theme.r(12)
                    color: "black"
                    clip: true
                    CameraFrameItem {
                        objectName: "graspPreviewFrame"
                        anchors.fill: parent
                        visible: pageState.previewHasFrame
                        frameSource: pageState
                    }
                    Column {
                        anchors.centerIn: parent
                        visible: !pageState.previewHasFrame
                        spacing: Theme.h(8)
                        BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; visible: pageState.previewFetchInFlight; running: visible; width: Theme.t(28); height: Theme.t(28) }
                        MdiIcon { anchors.horizontalCenter: parent.horizontalCenter; visible: !pageState.previewFetchInFlight; codePoint: 0xF0104; size: Theme.t(28); color: Qt.rgba(1, 1, 1, 0.5) }  // camera-iris
                        Text { objectName: "previewText"; anchors.horizontalCenter: parent.horizontalCenter; text: pageState.previewText; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: Theme.bodySize }
                    }
                    Rectangle {
                        x: Theme.w(10)
                        y: Theme.h(10)
                        implicitWidth: badgeText.implicitWidth + Theme.w(16)
                        implicitHeight: Theme.h(24)
                        radius: Theme.r(12)
                        color: "#B3000000"
                        Text { id: badgeText; objectName: "previewBadge"; anchors.centerIn: parent; text: pageState.previewBadge; textFormat: Text.PlainText; color: Theme.white; font.pixelSize: Theme.t(11) }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.w(10)
                    Field { Layout.fillWidth: true; label: "帧数"; text: pageState.captureCountText; inputMethodHints: Qt.ImhDigitsOnly; onEdited: (text) => pageState.captureCountText = text }
                    Field { Layout.fillWidth: true; label: "间隔(s)"; text: pageState.intervalText; inputMethodHints: Qt.ImhFormattedNumbersOnly; onEdited: (text) => pageState.intervalText = text }
                    Field { Layout.fillWidth: true; label: "首帧等待(s)"; text: pageState.settleText; inputMethodHints: Qt.ImhFormattedNumbersOnly; onEdited: (text) => pageState.settleText = text }
                }
                ActionButton {
                    objectName: "startScan"
                    text: "开始扫描"
                    iconCode: 0xF0100  // camera
                    enabled: !pageState.busy && pageState.robotPresent
                    onClicked: pageState.startScan()
                }
                Flow {
                    visible: pageState.hasScan
                    Layout.fillWidth: true
                    spacing: Theme.w(8)
                    MetricTile { label: "采集帧数"; value: pageState.scanCaptureCount }
                    MetricTile { label: "当前会话"; value: pageState.sessionLabel }
                }
                ListView {
                    objectName: "captureGallery"
                    visible: pageState.hasScan
                    Layout.fillWidth: true
                    implicitHeight: Theme.h(132)
                    orientation: ListView.Horizontal
                    spacing: Theme.w(10)
                    clip: true
                    model: pageState.captures
                    delegate: Rectangle {
                        id: captureTile
                        required property var modelData
                        width: Theme.w(168)
                        height: Theme.h(132)
                        radius: Theme.r(10)
                        color: "#0B1220"
                        clip: true
                        Image {
                            id: capturePicture
                            anchors.fill: parent
                            asynchronous: true
                            fillMode: Image.PreserveAspectCrop
                            sourceSize.width: 168
                            sourceSize.height: 132
                            source: captureTile.modelData.url
                        }
                        MdiIcon {
                            anchors.centerIn: parent
                            visible: capturePicture.status === Image.Error
                            codePoint: 0xF02EE  // image-broken-variant
                            size: Theme.t(32)
                            color: Qt.rgba(1, 1, 1, 0.45)
                        }
                        Rectangle {
                            x: Theme.w(6)
                            y: Theme.h(6)
                            implicitWidth: indexText.implicitWidth + Theme.w(12)
                            implicitHeight: Theme.h(20)
                            radius: Theme.r(10)
                            color: "#B3000000"
                            Text { id: indexText; anchors.centerIn: parent; text: captureTile.modelData.badge; textFormat: Text.PlainText; color: Theme.white; font.pixelSize: Theme.t(11) }
                        }
                        Rectangle {
                            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                            height: Theme.h(30)
                            gradient: Gradient {
                                GradientStop { position: 0; color: "#00000000" }
                                GradientStop { position: 1; color: "#CC000000" }
                            }
                            Text { x: Theme.w(8); anchors.verticalCenter: parent.verticalCenter; text: captureTile.modelData.frameText; textFormat: Text.PlainText; color: Theme.white; font.pixelSize: Theme.t(11) }
                        }
                    }
                }
            }

            // 4. Workflow
            Card {
                title: "处理流程"
                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.w(10)
                    ActionButton { objectName: "reconstruct"; text: "重建"; enabled: !pageState.busy && pageState.hasScan; onClicked: pageState.runReconstruction() }
                    ActionButton { objectName: "segment"; text: "分割"; enabled: !pageState.busy && pageState.hasReconstruction; onClicked: pageState.runSegmentation() }
                    ActionButton { objectName: "fit"; text: "拟合"; enabled: !pageState.busy && pageState.hasSegmentation; onClicked: pageState.runPoseFit() }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.w(10)
                    Field {
                        Layout.fillWidth: true
                        label: "目标模型路径"
                        placeholder: "/path/to/object_model.ply"
                        text: pageState.modelPath
                        onEdited: (text) => pageState.modelPath = text
                    }
                    PickActionButton {
                        objectName: "pickModel"
                        filled: false
                        Layout.alignment: Qt.AlignBottom
                        text: "选择模型"
                        iconCode: 0xF024B  // folder
                        enabled: !pageState.busy
                        onClicked: pageState.pickModelPath()
                    }
                }
                PlainComboBox {
                    objectName: "clusterChoice"
                    Layout.fillWidth: true
                    displayText: currentIndex < 0 ? "选择聚类" : currentText
                    enabled: !pageState.busy && pageState.clusterItems.length > 0
                    model: pageState.clusterItems
                    currentIndex: pageState.selectedClusterIndex
                    onActivated: (index) => pageState.selectCluster(index)
                }
            }

            // 5. 3D view
            Card {
                title: "点云 3D 视图"
                Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: pageState.sceneHint; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.6); font.pixelSize: Theme.bodySize }
                FilterChip {
                    objectName: "armReferenceChip"
                    iconCode: 0xF0B46  // robot-industrial
                    checked: pageState.showArmReference
                    text: "显示机械臂参考"
                    onToggled: pageState.showArmReference = checked
                }
                PointCloudSceneView {
                    objectName: "sceneView"
                    Layout.fillWidth: true
                    implicitHeight: Theme.h(360)
                    scenePath: pageState.scenePath
                    sceneVersionKey: pageState.sceneVersionKey
                    highlightedClusterPath: pageState.highlightedClusterPath
                    fittedPoseMatrix: pageState.fittedPoseMatrix
                    showArmModel: pageState.showArmReference
                    HoverHandler {
                        onHoveredChanged: pageState.pointerInScene = hovered
                    }
                }
                Flow {
                    visible: pageState.sceneTiles.length > 0
                    Layout.fillWidth: true
                    spacing: Theme.w(8)
                    Repeater {
                        model: pageState.sceneTiles
                        delegate: MetricTile {
                            required property var modelData
                            label: modelData.label
                            value: modelData.value
                        }
                    }
                }
            }

            // 6. Results
            Card {
                title: "结果摘要"
                Repeater {
                    model: pageState.resultBlocks
                    delegate: Rectangle {
                        id: resultBlock
                        required property var modelData
                        Layout.fillWidth: true
                        implicitHeight: blockColumn.implicitHeight + Theme.h(16)
                        radius: Theme.r(10)
                        color: "transparent"
                        border.color: modelData.title !== "" ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                        Column {
                            id: blockColumn
                            x: Theme.w(10)
                            y: Theme.h(8)
                            spacing: Theme.h(2)
                            Text { visible: resultBlock.modelData.title !== ""; text: resultBlock.modelData.title; textFormat: Text.PlainText; color: Theme.white; font.bold: true; font.pixelSize: Theme.bodySize }
                            Repeater {
                                model: resultBlock.modelData.lines
                                delegate: Text {
                                    required property string modelData
                                    text: modelData
                                    textFormat: Text.PlainText
                                    color: Qt.rgba(1, 1, 1, 0.75)
                                    font.pixelSize: Theme.t(12)
                                }
                            }
                        }
                    }
                }
                Text {
                    visible: pageState.showNoResultHint
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "还没有产生结果。建议顺序：检查服务 -> 扫描 -> 重建 -> 分割 -> 拟合。"
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.5)
                    font.pixelSize: Theme.bodySize
                }
            }
        }
    }

    // Pulling the list down runs the service check; the indicator waits for it.
    PullToRefresh {
        objectName: "graspPullToRefresh"
        flickable: list
        anchors.top: list.top
        anchors.horizontalCenter: list.horizontalCenter
        refreshing: pageState.healthCheckRunning
        onRefreshRequested: pageState.refreshHealth()
    }
}
