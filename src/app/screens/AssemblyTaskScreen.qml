import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// "工件装配": the assembly workflow from the service check to the plan and its execution, with
// the stage strip, the summary cards and the 3D view of the scene and the key frames. Every
// decision lives in AssemblyTaskScreenState.
FeaturePage {
    id: screen

    readonly property alias pageState: pageState
    // The body's own width decides: at 1180 and more two columns (shares 10 and 12).
    readonly property bool twoColumns: screen.width >= 1180
    readonly property real spacing: Theme.w(responsive.cardSpacing)
    readonly property real padding: Theme.w(responsive.pagePadding)

    title: "工件装配"

    AssemblyTaskScreenState {
        id: pageState
        sceneView: sceneView.viewState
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
        Layout.alignment: Qt.AlignTop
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
                font.bold: true
            }
        }
    }

    component ActionButton: Button {
        id: button
        property int iconCode: 0
        property bool outlined: false
        font.pixelSize: Theme.bodySize
        leftPadding: Theme.w(14)
        rightPadding: Theme.w(14)
        background: Rectangle {
            radius: Theme.r(18)
            color: button.outlined ? "transparent"
                 : !button.enabled ? Qt.rgba(1, 1, 1, 0.12)
                 : button.down ? Qt.darker(Theme.primary, 1.15) : Theme.primary
            border.width: button.outlined ? 1 : 0
            border.color: button.enabled ? Theme.primary : Qt.rgba(1, 1, 1, 0.2)
        }
        contentItem: Row {
            spacing: Theme.w(6)
            readonly property color tint: !button.enabled ? Qt.rgba(1, 1, 1, 0.38)
                                        : button.outlined ? Theme.primary : Theme.primaryText
            MdiIcon { codePoint: button.iconCode; size: Theme.t(18); color: parent.tint; anchors.verticalCenter: parent.verticalCenter }
            Text { text: button.text; textFormat: Text.PlainText; color: parent.tint; font: button.font; anchors.verticalCenter: parent.verticalCenter }
        }
    }

    component Field: ColumnLayout {
        id: field
        property string label: ""
        property alias text: input.text
        property alias inputMethodHints: input.inputMethodHints
        signal edited(string text)
        spacing: Theme.h(4)
        Text { text: field.label; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: Theme.smallSize }
        TextField {
            id: input
            Layout.fillWidth: true
            leftPadding: Theme.w(10)
            rightPadding: Theme.w(10)
            color: Theme.white
            onTextEdited: field.edited(text)
            background: Rectangle { radius: Theme.r(8); color: Qt.rgba(1, 1, 1, 0.06); border.color: Qt.rgba(1, 1, 1, 0.12) }
        }
    }

    component ChoiceChip: Rectangle {
        id: choice
        property string text: ""
        property bool selected: false
        signal clicked()
        implicitWidth: choiceText.implicitWidth + Theme.w(28)
        implicitHeight: Theme.h(32)
        radius: height / 2
        opacity: enabled ? 1 : 0.5
        color: selected ? Qt.rgba(0, 188 / 255, 212 / 255, 0.28) : Qt.rgba(1, 1, 1, 0.06)
        border.color: selected ? Theme.primary : Qt.rgba(1, 1, 1, 0.12)
        Text {
            id: choiceText
            anchors.centerIn: parent
            text: choice.text
            textFormat: Text.PlainText
            color: choice.selected ? Theme.white : Qt.rgba(1, 1, 1, 0.6)
            font.pixelSize: Theme.smallSize
        }
        TapHandler { enabled: choice.enabled; onTapped: choice.clicked() }
    }

    component DropDown: PlainComboBox {
        id: dropDown
        property string label: ""
        Layout.fillWidth: true
        displayText: currentIndex < 0 ? "" : currentText
        contentItem: Text {
            leftPadding: Theme.w(12)
            rightPadding: dropDown.indicator.width
            text: dropDown.label + (dropDown.displayText === "" ? "" : "：" + dropDown.displayText)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            verticalAlignment: Text.AlignVCenter
            color: dropDown.enabled ? Theme.white : Qt.rgba(1, 1, 1, 0.4)
            font.pixelSize: Theme.bodySize
        }
        delegate: ItemDelegate {
            id: choiceItem
            required property string modelData
            required property int index
            width: dropDown.width
            contentItem: Text { text: choiceItem.modelData; textFormat: Text.PlainText; elide: Text.ElideRight; maximumLineCount: 1; color: Theme.white; font.pixelSize: Theme.bodySize }
            highlighted: dropDown.highlightedIndex === index
        }
    }

    FailureReveal {
        flickable: list
        target: statusBanner
        failure: pageState.bannerIsError ? pageState.bannerText : ""
    }

    Flickable {
        id: list
        objectName: "assemblyList"
        anchors.fill: parent
        contentHeight: pageColumn.implicitHeight + 2 * screen.padding
        clip: true
        interactive: !pageState.pointerInScene
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: pageColumn
            x: screen.padding
            y: screen.padding
            width: list.width - 2 * screen.padding
            spacing: screen.spacing

            // Stage strip
            Rectangle {
                objectName: "stageStrip"
                Layout.fillWidth: true
                implicitHeight: stripColumn.implicitHeight + Theme.h(32)
                radius: Theme.cardRadius
                color: "#0B1220"
                border.color: Qt.rgba(1, 1, 1, 0.08)
                ColumnLayout {
                    id: stripColumn
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(16) }
                    spacing: Theme.h(12)
                    RowLayout {
                        spacing: Theme.w(12)
                        MdiIcon { codePoint: 0xF03D7; size: Theme.t(28); color: Theme.primary }  // package-variant-closed
                        ColumnLayout {
                            spacing: Theme.h(2)
                            Text { objectName: "stageLabel"; text: pageState.stageLabel; textFormat: Text.PlainText; color: Theme.white; font.pixelSize: Theme.titleMediumSize; font.bold: true }
                            Text { objectName: "stageHint"; text: pageState.stageHint; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: Theme.smallSize }
                        }
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: Theme.w(8)
                        Repeater {
                            model: pageState.stages
                            delegate: Rectangle {
                                id: badge
                                required property var modelData
                                objectName: "stageBadge"
                                readonly property string label: modelData.label
                                readonly property string look: modelData.complete ? "complete" : modelData.active ? "active" : "idle"
                                readonly property color tint: look === "complete" ? "#BBF7D0" : look === "active" ? "#BFDBFE" : Qt.rgba(1, 1, 1, 0.45)
                                implicitWidth: badgeRow.implicitWidth + Theme.w(24)
                                implicitHeight: Theme.h(36)
                                radius: height / 2
                                color: look === "complete" ? "#14532D" : look === "active" ? "#1E3A8A" : Qt.rgba(1, 1, 1, 0.05)
                                Row {
                                    id: badgeRow
                                    anchors.centerIn: parent
                                    spacing: Theme.w(6)
                                    MdiIcon { codePoint: badge.modelData.icon; size: Theme.t(18); color: badge.tint; anchors.verticalCenter: parent.verticalCenter }
                                    Text { text: badge.label; textFormat: Text.PlainText; color: badge.tint; font.pixelSize: Theme.bodySize; font.bold: true; anchors.verticalCenter: parent.verticalCenter }
                                    MdiIcon { visible: badge.look === "complete"; codePoint: 0xF05E0; size: Theme.t(16); color: badge.tint; anchors.verticalCenter: parent.verticalCenter }  // check-circle
                                }
                            }
                        }
                    }
                }
            }

            // Status banner
            Rectangle {
                id: statusBanner
                objectName: "statusBanner"
                visible: pageState.bannerText !== ""
                Layout.fillWidth: true
                implicitHeight: bannerText.implicitHeight + Theme.h(24)
                radius: Theme.r(12)
                readonly property bool isError: pageState.bannerIsError
                color: isError ? Qt.rgba(0.94, 0.27, 0.27, 0.16) : Qt.rgba(0.13, 0.77, 0.37, 0.14)
                border.color: isError ? Qt.rgba(0.94, 0.27, 0.27, 0.4) : Qt.rgba(0.13, 0.77, 0.37, 0.35)
                Text {
                    id: bannerText
                    objectName: "bannerText"
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.w(12) }
                    text: pageState.bannerText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: parent.isError ? "#FF8A80" : "#B9F6CA"
                    font.pixelSize: Theme.bodySize
                }
            }

            // Two columns side by side, or the right one above the left one.
            Item {
                id: columns
                objectName: "columns"
                Layout.fillWidth: true
                readonly property real leftWidth: screen.twoColumns ? (width - screen.spacing) * 10 / 22 : width
                readonly property real rightWidth: screen.twoColumns ? (width - screen.spacing) * 12 / 22 : width
                implicitHeight: screen.twoColumns ? Math.max(leftColumn.implicitHeight, rightColumn.implicitHeight)
                                                  : rightColumn.implicitHeight + screen.spacing + leftColumn.implicitHeight

                ColumnLayout {
                    id: rightColumn
                    objectName: "rightColumn"
                    x: screen.twoColumns ? columns.leftWidth + screen.spacing : 0
                    width: columns.rightWidth
                    spacing: screen.spacing

                    Flow {
                        objectName: "summaryCards"
                        Layout.fillWidth: true
                        spacing: screen.spacing
                        Repeater {
                            model: pageState.summaryCards
                            delegate: Rectangle {
                                id: metric
                                required property var modelData
                                objectName: "summaryCard"
                                width: responsive.isMobile ? rightColumn.width : Theme.w(responsive.isTablet ? 255 : 285)
                                implicitHeight: metricColumn.implicitHeight + Theme.h(28)
                                radius: Theme.r(14)
                                color: Theme.card
                                ColumnLayout {
                                    id: metricColumn
                                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(14) }
                                    spacing: Theme.h(4)
                                    RowLayout {
                                        spacing: Theme.w(6)
                                        MdiIcon { codePoint: metric.modelData.icon; size: Theme.t(18); color: Theme.primary }
                                        Text { text: metric.modelData.title; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: Theme.smallSize }
                                    }
                                    Text { Layout.fillWidth: true; text: metric.modelData.value; textFormat: Text.PlainText; color: Theme.white; font.pixelSize: Theme.titleMediumSize; font.bold: true; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight }
                                    Text { Layout.fillWidth: true; text: metric.modelData.detail; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.6); font.pixelSize: Theme.smallSize; wrapMode: Text.Wrap; maximumLineCount: 3; elide: Text.ElideRight }
                                }
                            }
                        }
                    }

                    Card {
                        objectName: "sceneCard"
                        title: "装配 3D 视图"
                        Flow {
                            Layout.fillWidth: true
                            spacing: Theme.w(8)
                            Chip { objectName: "modelChip"; icon: 0xF0B84; value: pageState.modelChipText }  // cube-scan
                            Chip { objectName: "keyframeChip"; icon: 0xF0996; value: pageState.keyframeChipText }  // progress-clock
                            Chip { icon: 0xF01A3; value: "滚轮缩放 · 拖拽旋转" }  // crosshairs
                        }
                        PointCloudSceneView {
                            id: sceneView
                            objectName: "sceneView"
                            Layout.fillWidth: true
                            implicitHeight: Theme.h(responsive.isMobile ? 360 : responsive.isTablet ? 420 : 540)
                            scenePath: pageState.scenePath
                            sceneVersionKey: pageState.sceneVersionKey
                            highlightedClusterPath: pageState.highlightedClusterPath
                            fittedModelPath: pageState.fittedModelPath
                            showArmModel: true
                            HoverHandler {
                                onHoveredChanged: pageState.pointerInScene = hovered
                            }
                        }
                    }
                }

                ColumnLayout {
                    id: leftColumn
                    objectName: "leftColumn"
                    y: screen.twoColumns ? 0 : rightColumn.implicitHeight + screen.spacing
                    width: columns.leftWidth
                    spacing: screen.spacing

                    // "服务状态" and "工件与工序": equal halves side by side, or one above the
                    // other. Placed by hand: a grid whose cells cap their own width at half of
                    // the grid kept the halves of the first size when the window grew.
                    Item {
                        id: pairRow
                        objectName: "serviceSelectionRow"
                        Layout.fillWidth: true
                        readonly property real cellWidth: screen.twoColumns ? (width - screen.spacing) / 2 : width
                        implicitHeight: screen.twoColumns ? Math.max(serviceCard.implicitHeight, selectionCard.implicitHeight)
                                                          : serviceCard.implicitHeight + screen.spacing + selectionCard.implicitHeight

                        Card {
                            id: serviceCard
                            objectName: "serviceCard"
                            width: pairRow.cellWidth
                            title: "服务状态"
                            Flow {
                                Layout.fillWidth: true
                                spacing: Theme.w(8)
                                ActionButton { objectName: "checkService"; text: "检查服务"; iconCode: 0xF04D9; enabled: !pageState.busy; onClicked: pageState.refreshHealth() }  // stethoscope
                                ActionButton { objectName: "refreshCatalogs"; text: "刷新工件/工序"; iconCode: 0xF0450; outlined: true; enabled: !pageState.busy; onClicked: pageState.refreshCatalogs() }  // refresh
                            }
                            Text { visible: pageState.hasHealth; Layout.fillWidth: true; wrapMode: Text.Wrap; text: pageState.healthStatusLine; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.75); font.pixelSize: Theme.smallSize }
                            Text { visible: pageState.hasHealth; Layout.fillWidth: true; wrapMode: Text.Wrap; text: pageState.healthSourcesLine; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.75); font.pixelSize: Theme.smallSize }
                        }

                        Card {
                            id: selectionCard
                            objectName: "selectionCard"
                            x: screen.twoColumns ? pairRow.cellWidth + screen.spacing : 0
                            y: screen.twoColumns ? 0 : serviceCard.implicitHeight + screen.spacing
                            width: pairRow.cellWidth
                            title: "工件与工序"
                            DropDown {
                                objectName: "partChoice"
                                label: "工件"
                                enabled: !pageState.busy
                                model: pageState.partNames
                                currentIndex: pageState.partIndex
                                onActivated: (index) => pageState.selectPart(index)
                            }
                            DropDown {
                                objectName: "processChoice"
                                label: "工序"
                                enabled: !pageState.busy
                                model: pageState.processNames
                                currentIndex: pageState.processIndex
                                onActivated: (index) => pageState.selectProcess(index)
                            }
                            Flow {
                                Layout.fillWidth: true
                                spacing: Theme.w(8)
                                Chip { icon: 0xF0100; tint: "#38BDF8"; value: "wrist" }  // camera
                                Chip { icon: 0xF0EDB; tint: Theme.grey; value: "fixed 预留" }  // camera-plus
                            }
                            Text {
                                objectName: "selectionSummary"
                                visible: text !== ""
                                Layout.fillWidth: true
                                text: pageState.selectionSummary
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                color: Qt.rgba(1, 1, 1, 0.75)
                                font.pixelSize: Theme.smallSize
                            }
                            Text {
                                objectName: "overrideNote"
                                visible: pageState.showOverrideNote
                                text: "已记录当前末端为装配位姿"
                                textFormat: Text.PlainText
                                color: "#B9F6CA"
                                font.pixelSize: Theme.smallSize
                            }
                        }
                    }

                    Card {
                        objectName: "workflowCard"
                        title: "流程操作"
                        Flow {
                            Layout.fillWidth: true
                            spacing: Theme.w(10)
                            Field { width: Theme.w(110); label: "帧数"; text: pageState.captureCountText; inputMethodHints: Qt.ImhDigitsOnly; onEdited: (text) => pageState.captureCountText = text }
                            Field { width: Theme.w(110); label: "间隔(s)"; text: pageState.intervalText; inputMethodHints: Qt.ImhFormattedNumbersOnly; onEdited: (text) => pageState.intervalText = text }
                            Field { width: Theme.w(110); label: "预等待(s)"; text: pageState.settleText; inputMethodHints: Qt.ImhFormattedNumbersOnly; onEdited: (text) => pageState.settleText = text }
                            Field { objectName: "voxelField"; width: Theme.w(118); label: "体素(mm)"; text: pageState.voxelText; inputMethodHints: Qt.ImhFormattedNumbersOnly; onEdited: (text) => pageState.voxelText = text }
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: Theme.w(8)
                            Repeater {
                                model: pageState.presetChips
                                delegate: ChoiceChip {
                                    required property var modelData
                                    required property int index
                                    objectName: "presetChip"
                                    text: modelData.label
                                    selected: modelData.selected
                                    enabled: !pageState.busy
                                    onClicked: pageState.applyPreset(index)
                                }
                            }
                            ChoiceChip {
                                objectName: "tablePlaneChip"
                                text: "去桌面"
                                selected: pageState.removeTablePlane
                                enabled: !pageState.busy
                                onClicked: pageState.removeTablePlane = !pageState.removeTablePlane
                            }
                        }
                        Flow {
                            objectName: "actionButtons"
                            Layout.fillWidth: true
                            spacing: Theme.w(8)
                            ActionButton { objectName: "oneClick"; text: "一键规划"; iconCode: 0xF0068; enabled: !pageState.busy && pageState.robotPresent; onClicked: pageState.runOneClick() }  // auto-fix
                            ActionButton { objectName: "scan"; text: "扫描"; iconCode: 0xF0100; enabled: !pageState.busy && pageState.robotPresent; onClicked: pageState.startScan() }  // camera
                            ActionButton { objectName: "reconstruct"; text: "重建"; iconCode: 0xF0B84; enabled: pageState.canReconstruct; onClicked: pageState.runReconstruction() }  // cube-scan
                            ActionButton { objectName: "segment"; text: "分割"; iconCode: 0xF0F82; enabled: pageState.canSegment; onClicked: pageState.runSegmentation() }  // select-group
                            ActionButton { objectName: "estimate"; text: "位姿估计"; iconCode: 0xF01A3; enabled: pageState.canEstimate; onClicked: pageState.estimatePose() }  // crosshairs
                            ActionButton { objectName: "plan"; text: "装配规划"; iconCode: 0xF0B46; enabled: pageState.canPlan; onClicked: pageState.planProcess() }  // robot-industrial
                            ActionButton { objectName: "recordPlace"; text: "记录安装点"; iconCode: 0xF0C95; outlined: true; enabled: !pageState.busy && pageState.hasPose; onClicked: pageState.recordCurrentPlacePose() }  // map-marker-check
                            ActionButton { objectName: "execute"; text: "执行"; iconCode: 0xF040A; outlined: true; enabled: pageState.canExecute; onClicked: pageState.executePlan() }  // play
                        }
                        Text {
                            objectName: "busyLine"
                            visible: pageState.busyLabel !== ""
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: pageState.busyLabel
                            textFormat: Text.PlainText
                            color: "#BFDBFE"
                            font.pixelSize: Theme.smallSize
                        }
                    }

                    Card {
                        objectName: "clusterCard"
                        title: "分割聚类"
                        DropDown {
                            objectName: "clusterChoice"
                            visible: pageState.clusterNames.length > 0
                            label: "目标聚类"
                            enabled: !pageState.busy
                            model: pageState.clusterNames
                            currentIndex: pageState.clusterIndex
                            onActivated: (index) => pageState.selectCluster(index)
                        }
                        Text {
                            objectName: "clusterDetail"
                            visible: pageState.clusterNames.length > 0 && text !== ""
                            Layout.fillWidth: true
                            text: pageState.clusterDetail
                            textFormat: Text.PlainText
                            color: Qt.rgba(1, 1, 1, 0.75)
                            font.pixelSize: Theme.smallSize
                        }
                        Text {
                            visible: pageState.clusterNames.length === 0
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: "完成分割后，这里会显示可用于位姿估计的聚类。"
                            textFormat: Text.PlainText
                            color: Qt.rgba(1, 1, 1, 0.5)
                            font.pixelSize: Theme.smallSize
                        }
                    }
                }
            }
        }
    }
}
