import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Quillmoor

// The live arm in 3D; all decisions live in Arm3DViewState.
Item {
    id: root
    property bool showGizmo: false
    property bool showTrajectory: false
    property bool showVrTarget: false
    property string modelPath: "assets/models/arm.glb"
    readonly property alias viewState: viewState
    // The placeholder or a frame paints the whole area opaquely: what lies under the view is
    // hidden, and a card behind it need not be drawn.
    readonly property bool coversArea: placeholder.visible || (sceneItem.visible && sceneItem.showsFrame)

    Arm3DViewState {
        id: viewState
        showGizmo: root.showGizmo
        showTrajectory: root.showTrajectory
        showVrTarget: root.showVrTarget
        modelPath: root.modelPath
    }

    onWidthChanged: viewState.setLayoutSize(width, height)
    onHeightChanged: viewState.setLayoutSize(width, height)
    Component.onCompleted: viewState.setLayoutSize(width, height)
    // New window metrics (size, screen, its scale) rebuild the surface and resize the renderer
    // shortly after.
    readonly property real screenScale: Screen.devicePixelRatio
    onScreenScaleChanged: viewState.windowMetricsChanged()
    Connections {
        target: root.Window.window
        function onWidthChanged() { viewState.windowMetricsChanged() }
        function onHeightChanged() { viewState.windowMetricsChanged() }
        function onScreenChanged() { viewState.windowMetricsChanged() }
    }

    Rectangle {
        id: placeholder
        anchors.fill: parent
        visible: viewState.phase !== "ready"
        color: "#0F172A"
        readonly property bool failed: viewState.phase === "failed"
        Column {
            anchors.centerIn: parent
            width: parent.width - Theme.w(32)
            spacing: Theme.h(8)
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: placeholder.failed ? "\u26A0" : "\u25A3"
                textFormat: Text.PlainText
                color: placeholder.failed ? "#FDA4AF" : "#93C5FD"
                font.pixelSize: Theme.t(32)
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: placeholder.failed ? viewState.statusText + "\n" + viewState.errorText : viewState.statusText
                color: placeholder.failed ? "#FDA4AF" : "#93C5FD"
                font.pixelSize: Theme.t(14)
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !placeholder.failed
                text: "正在初始化 3D 渲染上下文"
                textFormat: Text.PlainText
                color: "#93C5FD"
                opacity: 0.7
                font.pixelSize: Theme.t(11)
            }
        }
    }

    SceneViewItem {
        id: sceneItem
        anchors.fill: parent
        clip: true
        visible: viewState.phase === "ready"
        viewer: viewState.viewer
    }

    ToolButton {
        id: cameraFrameButton
        objectName: "cameraFrameButton"
        visible: viewState.phase === "ready" || viewState.phase === "loading"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 12
        anchors.bottomMargin: 12
        width: Theme.w(40)
        height: width
        enabled: viewState.cameraFrameAvailable
        readonly property bool active: viewState.cameraFrameAvailable && viewState.cameraFrameShown
        PlainToolTip { visible: cameraFrameButton.hovered; text: viewState.cameraFrameTooltip }
        onClicked: viewState.toggleCameraFrame()
        background: Rectangle {
            radius: width / 2
            color: "#CC0F172A"
            border.width: 1
            border.color: cameraFrameButton.active ? "#67E8F9" : (cameraFrameButton.enabled ? "#33FFFFFF" : "#14FFFFFF")
        }
        contentItem: Item {
            BusyIndicator {
                anchors.centerIn: parent
                width: Theme.t(22)
                height: Theme.t(22)
                visible: viewState.cameraFrameLoading
                running: visible
            }
            Text {
                anchors.centerIn: parent
                visible: !viewState.cameraFrameLoading
                font.family: Theme.iconFont
                // camera (filled) when shown, camera-outline when not
                text: viewState.cameraFrameShown ? "\uDB80\uDD00" : "\uDB83\uDD5D"
                textFormat: Text.PlainText
                color: cameraFrameButton.active ? "#67E8F9" : (cameraFrameButton.enabled ? "#E2E8F0" : "#64748B")
                font.pixelSize: Theme.t(20)
            }
        }
    }
}
