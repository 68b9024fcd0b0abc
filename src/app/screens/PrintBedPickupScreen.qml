import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// "打印板取件": ready gate, scan, pose estimate and pickup plan against the workstation service,
// then the plan's execution on the arm. Every decision lives in PrintBedPickupScreenState.
FeaturePage {
    id: screen

    readonly property alias pageState: pageState
    // The body's own width decides: from 1180 on, two columns side by side.
    readonly property bool twoColumns: width >= 1180
    readonly property real padding: Theme.w(Theme.pick(12, 16, 24))
    readonly property real spacing: Theme.w(Theme.pick(8, 12, 16))

    title: "打印板取件"

    PrintBedPickupScreenState {
        id: pageState
    }

    component Picker: PlainComboBox {
        id: picker
        Layout.fillWidth: true
        displayText: currentIndex < 0 ? "" : currentText
        delegate: Component {
            ItemDelegate {
                id: pickerItem
                required property int index
                required property string modelData
                width: ListView.view ? ListView.view.width : implicitWidth
                highlighted: picker.highlightedIndex === index
                contentItem: Text {
                    text: pickerItem.modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.white
                    font.pixelSize: Theme.bodySize
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
        contentItem: Text {
            leftPadding: Theme.w(12)
            text: picker.displayText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.white
            font.pixelSize: Theme.bodySize
            verticalAlignment: Text.AlignVCenter
        }
    }

    component FieldLabel: Text {
        textFormat: Text.PlainText
        color: Qt.rgba(1, 1, 1, 0.7)
        font.pixelSize: Theme.smallSize
    }

    FailureReveal {
        flickable: list
        target: statusBanner
        failure: pageState.errorMessage
    }

    Flickable {
        id: list
        objectName: "printBedList"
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

            // 1. Stage
            PickCard {
                objectName: "stageCard"
                RowLayout {
                    spacing: Theme.w(12)
                    MdiIcon { codePoint: 0xF042B; size: Theme.t(28); color: Theme.primary }  // printer-3d
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.h(2)
                        Text {
                            objectName: "stageLabel"
                            text: pageState.stageLabel
                            textFormat: Text.PlainText
                            color: Theme.white
                            font.pixelSize: Theme.titleMediumSize
                            font.weight: Font.DemiBold
                        }
                        Text {
                            objectName: "stageLine"
                            Layout.fillWidth: true
                            text: pageState.stageLine
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Qt.rgba(1, 1, 1, 0.7)
                            font.pixelSize: Theme.smallSize
                        }
                    }
                }
                ProgressBar { visible: pageState.busy; indeterminate: true; Layout.fillWidth: true; implicitHeight: Theme.h(3) }
            }

            // 2. Status banner: the error in place of the info.
            Rectangle {
                id: statusBanner
                objectName: "statusBanner"
                readonly property bool isError: pageState.errorMessage !== ""
                visible: isError || pageState.infoMessage !== ""
                Layout.fillWidth: true
                implicitHeight: bannerText.implicitHeight + Theme.h(24)
                radius: Theme.r(12)
                color: isError ? "#33EF4444" : "#3322C55E"
                border.color: isError ? "#80EF4444" : "#8022C55E"
                Text {
                    id: bannerText
                    objectName: "bannerText"
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.w(14) }
                    text: parent.isError ? pageState.errorMessage : pageState.infoMessage
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: parent.isError ? "#FF8A80" : "#B9F6CA"
                    font.pixelSize: Theme.bodySize
                }
            }

            // 3. Wide: left the controls, right the summaries and the scene (shares 10 : 12).
            // Narrow: the right column first, then the left one. Placed by hand: a grid whose
            // rows and columns change with the width kept its first arrangement (everything in
            // one column, under the scene) until the next resize.
            Item {
                id: columns
                objectName: "columns"
                Layout.fillWidth: true
                implicitHeight: screen.twoColumns ? Math.max(controlsColumn.height, resultsColumn.height)
                                                  : resultsColumn.height + screen.spacing + controlsColumn.height
                readonly property real leftWidth: screen.twoColumns ? (width - screen.spacing) * 10 / 22 : width
                readonly property real rightWidth: screen.twoColumns ? (width - screen.spacing) * 12 / 22 : width

                ColumnLayout {
                    id: controlsColumn
                    objectName: "controlsColumn"
                    x: 0
                    y: screen.twoColumns ? 0 : resultsColumn.height + screen.spacing
                    width: columns.leftWidth
                    height: implicitHeight
                    spacing: screen.spacing

                    PickCard {
                        objectName: "serviceCard"
                        title: "服务状态"
                        iconCode: 0xF04D9  // stethoscope
                        Flow {
                            Layout.fillWidth: true
                            spacing: Theme.w(10)
                            PickActionButton {
                                objectName: "checkService"
                                text: "检查服务"
                                iconCode: 0xF04D9  // stethoscope
                                enabled: !pageState.busy
                                onClicked: pageState.refreshHealth()
                            }
                            PickActionButton {
                                objectName: "refreshCatalogs"
                                text: "刷新打印机/工艺"
                                iconCode: 0xF0450  // refresh
                                filled: false
                                enabled: !pageState.busy
                                onClicked: pageState.refreshCatalogs()
                            }
                        }
                        Text {
                            objectName: "healthLine"
                            visible: pageState.healthLine !== ""
                            Layout.fillWidth: true
                            text: pageState.healthLine
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Qt.rgba(1, 1, 1, 0.75)
                        }
                    }

                    PickCard {
                        objectName: "selectionCard"
                        title: "打印机与取件工艺"
                        iconCode: 0xF0E5B  // printer-3d-nozzle
                        FieldLabel { text: "打印机" }
                        Picker {
                            objectName: "printerChoice"
                            enabled: !pageState.busy
                            model: pageState.printerItems
                            currentIndex: pageState.selectedPrinterIndex
                            onActivated: (index) => pageState.selectPrinter(index)
                        }
                        FieldLabel { text: "取件工艺" }
                        Picker {
                            objectName: "recipeChoice"
                            enabled: !pageState.busy
                            model: pageState.recipeItems
                            currentIndex: pageState.selectedRecipeIndex
                            onActivated: (index) => pageState.selectRecipe(index)
                        }
                        Text {
                            objectName: "selectionSummary"
                            visible: pageState.selectionSummary !== ""
                            Layout.fillWidth: true
                            text: pageState.selectionSummary
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Qt.rgba(1, 1, 1, 0.65)
                            font.pixelSize: Theme.smallSize
                        }
                    }

                    PickCard {
                        objectName: "readyCard"
                        title: "打印机就绪状态"
                        iconCode: 0xF0C95  // map-marker-check
                        Flow {
                            Layout.fillWidth: true
                            spacing: Theme.w(10)
                            PickActionButton {
                                objectName: "checkReady"
                                text: "检查就绪"
                                iconCode: 0xF0996  // progress-clock
                                enabled: !pageState.busy
                                onClicked: pageState.checkReady()
                            }
                            PickActionButton {
                                objectName: "markReady"
                                text: "人工 Mark Ready"
                                iconCode: 0xF0791  // check-decagram
                                filled: false
                                enabled: !pageState.busy
                                onClicked: pageState.markReady()
                            }
                        }
                        Flow {
                            objectName: "readyChips"
                            visible: pageState.readyChips.length > 0
                            Layout.fillWidth: true
                            spacing: Theme.w(8)
                            Repeater {
                                model: pageState.readyChips
                                delegate: PickTintChip {
                                    required property var modelData
                                    text: modelData.text
                                    tint: modelData.color
                                    iconCode: modelData.icon
                                }
                            }
                        }
                        Text {
                            objectName: "readyReasons"
                            visible: pageState.readyReasons !== ""
                            Layout.fillWidth: true
                            text: pageState.readyReasons
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Qt.rgba(1, 1, 1, 0.65)
                            font.pixelSize: Theme.smallSize
                        }
                    }

                    PickCard {
                        objectName: "workflowCard"
                        title: "流程操作"
                        iconCode: 0xF0068  // auto-fix
                        Flow {
                            Layout.fillWidth: true
                            spacing: Theme.w(10)
                            PickActionButton {
                                objectName: "oneClick"
                                text: "一键取件规划"
                                iconCode: 0xF0068  // auto-fix
                                enabled: pageState.canOneClick
                                onClicked: pageState.runOneClickPlanning()
                            }
                            PickActionButton {
                                objectName: "execute"
                                text: "执行取件"
                                iconCode: 0xF040A  // play
                                tint: "#22C55E"
                                enabled: pageState.canExecute
                                onClicked: pageState.executePlan()
                            }
                        }
                        Text {
                            objectName: "workflowBusyLabel"
                            visible: pageState.busyLabel !== ""
                            Layout.fillWidth: true
                            text: pageState.busyLabel
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: "#CBD5E1"
                        }
                    }
                }

                ColumnLayout {
                    id: resultsColumn
                    objectName: "resultsColumn"
                    x: screen.twoColumns ? columns.leftWidth + screen.spacing : 0
                    y: 0
                    width: columns.rightWidth
                    height: implicitHeight
                    spacing: screen.spacing

                    Flow {
                        id: summaryFlow
                        objectName: "summaryCards"
                        Layout.fillWidth: true
                        spacing: screen.spacing
                        readonly property real tileWidth: Theme.deviceType === 0 ? width
                                                          : Math.min(width, Theme.w(Theme.deviceType === 1 ? 510 : 570))
                        Repeater {
                            model: pageState.summaryCards
                            delegate: PickSummaryCard {
                                required property var modelData
                                width: summaryFlow.tileWidth
                                iconCode: modelData.icon
                                title: modelData.title
                                value: modelData.value
                                detail: modelData.detail
                            }
                        }
                    }

                    PickCard {
                        objectName: "sceneCard"
                        title: "板面 3D 视图"
                        iconCode: 0xF0D49  // axis-arrow
                        Flow {
                            Layout.fillWidth: true
                            spacing: Theme.w(8)
                            Repeater {
                                model: pageState.sceneChips
                                delegate: PickTintChip {
                                    required property string modelData
                                    text: modelData
                                    tint: "#CBD5E1"
                                }
                            }
                        }
                        PointCloudSceneView {
                            id: sceneView
                            objectName: "sceneView"
                            Layout.fillWidth: true
                            implicitHeight: Theme.h(Theme.pick(360, 420, 540))
                            scenePath: pageState.scenePath
                            sceneVersionKey: pageState.sceneVersionKey
                            highlightedClusterPath: pageState.highlightedClusterPath
                            fittedModelPath: pageState.fittedModelPath
                            showArmModel: true
                            Component.onCompleted: pageState.attachSceneView(sceneView.viewState)
                            HoverHandler {
                                onHoveredChanged: pageState.pointerInScene = hovered
                            }
                        }
                    }
                }
            }
        }
    }
}
