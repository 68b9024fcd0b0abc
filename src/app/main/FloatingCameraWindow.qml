import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillmoor

// The floating camera window over the connected pages: a header to drag it by, its size menu,
// open-in-full and close, and the compact preview. Geometry lives in FloatingCameraWindowState.
Item {
    id: overlay

    property real windowWidth: 0
    property real windowHeight: 0
    signal openFullPage()

    readonly property FloatingCameraWindowState windowState: FloatingCameraWindowState {
        windowWidth: overlay.windowWidth
        windowHeight: overlay.windowHeight
    }
    readonly property CameraViewScreenState preview: CameraViewScreenState {}

    Rectangle {
        id: panel
        objectName: "floatingCameraWindow"
        visible: overlay.windowState.shown
        x: overlay.windowState.x
        y: overlay.windowState.y
        width: overlay.windowState.width
        height: header.height + viewport.height
        radius: 16
        color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.96)
        border.color: Qt.rgba(1, 1, 1, 0.12)

        // Pointer handlers only watch: without an item that takes the press, a click on the
        // window would also reach the page beneath it. Under the header and the preview, so
        // their handlers still see every press first.
        MouseArea {
            objectName: "floatingCameraBlocker"
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: (wheel) => wheel.accepted = true
        }

        Item {
            id: header
            objectName: "floatingCameraHeader"
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: overlay.windowState.headerHeight

            // Under the buttons, so that they keep their taps. Its translation is cumulative:
            // only the change since the last update moves the window.
            DragHandler {
                id: drag
                target: null
                property point last: Qt.point(0, 0)
                onActiveChanged: {
                    if (active)
                        last = Qt.point(0, 0)
                    else
                        overlay.windowState.dragEnded()
                }
                onTranslationChanged: {
                    overlay.windowState.dragBy(translation.x - last.x, translation.y - last.y)
                    last = Qt.point(translation.x, translation.y)
                }
            }

            Row {
                anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                spacing: 6
                MdiIcon { codePoint: 0xF01DB; size: 18; color: Theme.grey; anchors.verticalCenter: parent.verticalCenter }  // drag
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "末端小窗"
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.smallSize
                    font.weight: Font.DemiBold
                }
            }
            Row {
                anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
                IconAction {
                    id: sizeButton
                    objectName: "floatingSizeButton"
                    iconCode: 0xF0A68  // resize
                    iconColor: Theme.white
                    tip: overlay.windowState.sizeTip
                    onClicked: sizeMenu.open()
                    Menu {
                        id: sizeMenu
                        y: sizeButton.height
                        background: PopupSurface {
                            popup: sizeMenu
                            implicitWidth: 200
                            implicitHeight: sizeMenu.Material.menuItemHeight
                            radius: 3
                        }
                        Repeater {
                            model: overlay.windowState.tierLabels()
                            MenuItem {
                                required property int index
                                required property string modelData
                                text: modelData
                                checkable: true
                                checked: index === overlay.windowState.sizeTier
                                onTriggered: overlay.windowState.selectSizeTier(index)
                            }
                        }
                    }
                }
                IconAction {
                    objectName: "floatingOpenFull"
                    iconCode: 0xF0293  // fullscreen
                    iconColor: Theme.white
                    tip: "打开完整页面"
                    onClicked: overlay.openFullPage()
                }
                IconAction {
                    objectName: "floatingClose"
                    iconCode: 0xF0156  // close
                    iconColor: Theme.white
                    tip: "关闭悬浮窗"
                    onClicked: overlay.windowState.close()
                }
            }
        }

        CameraPreviewViewport {
            id: viewport
            objectName: "floatingViewport"
            anchors { left: parent.left; right: parent.right; top: header.bottom }
            height: overlay.windowState.previewHeight
            radius: 12
            compact: true
            preview: overlay.preview
            title: overlay.preview.title
            // Takes the press, so the click ends here; the page beneath never sees it.
            MouseArea {
                objectName: "floatingViewportTap"
                anchors.fill: parent
                onClicked: overlay.openFullPage()
            }
        }
    }
}
