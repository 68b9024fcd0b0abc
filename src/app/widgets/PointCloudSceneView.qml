import QtQuick
import QtQuick.Controls
import Quillmoor

// The scanned scene in 3D: clouds, pose frames and the ghost arm; all decisions live in
// PointCloudSceneViewState.
Item {
    id: root
    property string scenePath: ""
    property string sceneVersionKey: ""
    property string highlightedClusterPath: ""
    property string fittedModelPath: ""
    property var fittedPoseMatrix: []
    property bool showArmModel: true
    readonly property alias viewState: viewState

    PointCloudSceneViewState {
        id: viewState
        scenePath: root.scenePath
        sceneVersionKey: root.sceneVersionKey
        highlightedClusterPath: root.highlightedClusterPath
        fittedModelPath: root.fittedModelPath
        fittedPoseMatrix: root.fittedPoseMatrix
        showArmModel: root.showArmModel
    }

    onWidthChanged: viewState.setLayoutSize(width, height)
    onHeightChanged: viewState.setLayoutSize(width, height)
    Component.onCompleted: viewState.setLayoutSize(width, height)

    component Placeholder: Rectangle {
        id: placeholder
        property string text: ""
        property bool isError: false
        anchors.fill: parent
        radius: Theme.r(12)
        color: "#FF020617"
        border.width: 1
        border.color: isError ? "#80EF4444" : "#1E293B"
        Text {
            anchors.centerIn: parent
            width: parent.width - Theme.w(32)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: placeholder.text
            color: placeholder.isError ? "#FCA5A5" : "#94A3B8"
            font.pixelSize: Theme.t(13)
        }
    }

    Placeholder {
        objectName: "scenePlaceholder"
        visible: !viewState.hasScene
        text: "完成点云重建后，这里会显示点云 3D 视图。"
    }
    Placeholder {
        objectName: "sceneErrorPlaceholder"
        visible: viewState.hasScene && viewState.errorText !== ""
        isError: true
        text: viewState.errorText
    }
    Placeholder {
        visible: viewState.hasScene && viewState.errorText === "" && !viewState.ready
        text: "点云 3D 视图加载中..."
    }

    Item {
        anchors.fill: parent
        visible: viewState.hasScene && viewState.errorText === "" && viewState.ready
        clip: true

        SceneViewItem {
            id: sceneItem
            anchors.fill: parent
            viewer: viewState.viewer
        }

        // Legend: collapsed at first; the header toggles it.
        Rectangle {
            id: legend
            objectName: "sceneLegend"
            x: Theme.w(12)
            y: Theme.h(12)
            readonly property real maxWidth: Theme.w(viewState.legendExpanded ? 320 : 220)
            width: Math.min(maxWidth, legendColumn.implicitWidth + Theme.w(20))
            height: legendColumn.implicitHeight + Theme.h(16)
            radius: Theme.r(10)
            color: "#D90F172A"
            border.color: "#1E293B"
            Column {
                id: legendColumn
                x: Theme.w(10)
                y: Theme.h(8)
                width: legend.maxWidth - Theme.w(20)
                spacing: Theme.h(8)
                Row {
                    spacing: Theme.w(6)
                    Text {
                        text: viewState.legendExpanded ? "\u25BE" : "\u25B8"
                        textFormat: Text.PlainText
                        color: "#E2E8F0"
                        font.pixelSize: Theme.t(12)
                    }
                    Text {
                        text: "图例"
                        textFormat: Text.PlainText
                        color: "#E2E8F0"
                        font.pixelSize: Theme.t(12)
                        font.bold: true
                    }
                    Text {
                        text: viewState.legendEntries.length + " 项"
                        textFormat: Text.PlainText
                        color: "#94A3B8"
                        font.pixelSize: Theme.t(11)
                    }
                    TapHandler { onTapped: viewState.toggleLegend() }
                }
                Flow {
                    visible: viewState.legendExpanded
                    width: parent.width
                    spacing: Theme.w(6)
                    Repeater {
                        model: viewState.legendEntries
                        delegate: Rectangle {
                            id: legendChip
                            required property var modelData
                            width: chipRow.implicitWidth + Theme.w(14)
                            height: Theme.h(24)
                            radius: height / 2
                            color: "#14FFFFFF"
                            Row {
                                id: chipRow
                                anchors.centerIn: parent
                                spacing: Theme.w(6)
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Theme.t(8)
                                    height: width
                                    radius: width / 2
                                    color: legendChip.modelData.color
                                }
                                Text {
                                    text: legendChip.modelData.label
                                    textFormat: Text.PlainText
                                    color: "#E2E8F0"
                                    font.pixelSize: Theme.t(11)
                                }
                            }
                        }
                    }
                }
            }
        }

        // How to steer; pointer input passes through to the scene.
        Rectangle {
            x: Theme.w(12)
            anchors.bottom: parent.bottom
            anchors.bottomMargin: Theme.h(12)
            width: hintColumn.implicitWidth + Theme.w(20)
            height: hintColumn.implicitHeight + Theme.h(14)
            radius: Theme.r(10)
            color: "#B30F172A"
            enabled: false
            Column {
                id: hintColumn
                x: Theme.w(10)
                y: Theme.h(7)
                spacing: Theme.h(2)
                Text { text: "交互提示"; textFormat: Text.PlainText; color: "#E2E8F0"; font.pixelSize: Theme.t(11); font.bold: true }
                Text { text: "滚轮缩放 · 拖拽旋转"; textFormat: Text.PlainText; color: "#94A3B8"; font.pixelSize: Theme.t(11) }
                Text { text: "页面滚动已在鼠标进入时自动锁定"; textFormat: Text.PlainText; color: "#94A3B8"; font.pixelSize: Theme.t(11) }
            }
        }

        Rectangle {
            id: loadingBadge
            objectName: "sceneLoadingBadge"
            visible: viewState.loading
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Theme.w(12)
            width: badgeRow.implicitWidth + Theme.w(20)
            height: Theme.h(32)
            radius: height / 2
            color: "#D90F172A"
            Row {
                id: badgeRow
                anchors.centerIn: parent
                spacing: Theme.w(8)
                BusyIndicator { width: Theme.t(16); height: Theme.t(16); running: loadingBadge.visible }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "加载点云..."
                    textFormat: Text.PlainText
                    color: "#E2E8F0"
                    font.pixelSize: Theme.t(12)
                }
            }
        }
    }
}
