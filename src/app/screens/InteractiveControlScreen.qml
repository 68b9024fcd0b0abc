import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The interactive tab: the arm view with the gizmo, a hint and the translate/rotate switch.
// The mode lives in InteractiveControlScreenState; the gizmo sends the commands.
Item {
    id: screen

    // Room kept free at the bottom for what the shell draws over the page.
    property real bottomInset: 0
    readonly property alias pageState: pageState

    InteractiveControlScreenState {
        id: pageState
        viewState: armView.viewState
    }

    ResponsiveHelper {
        id: responsive
        screenWidth: screen.width
    }

    component ModeButton: Button {
        id: modeButton
        property string label: ""
        property int iconCode: 0
        property bool active: false

        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: Theme.h(48)
        topInset: 0
        bottomInset: 0
        background: Rectangle {
            radius: Theme.r(10)
            color: modeButton.active ? Theme.primary : Theme.darkGrey
            opacity: modeButton.down ? 0.8 : 1
            // raised when active
            border.width: modeButton.active ? 1 : 0
            border.color: Qt.lighter(Theme.primary, 1.3)
        }
        // Sized by its one child, the row: no ids in here, so the content item stays deferred.
        contentItem: Item {
            implicitWidth: children[0].implicitWidth
            implicitHeight: children[0].implicitHeight
            Row {
                anchors.centerIn: parent
                spacing: Theme.w(6)
                MdiIcon {
                    codePoint: modeButton.iconCode
                    size: Theme.t(18)
                    color: modeButton.active ? Theme.primaryText : Theme.white
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: modeButton.label
                    textFormat: Text.PlainText
                    color: modeButton.active ? Theme.primaryText : Theme.white
                    font.pixelSize: Theme.bodySize
                    font.bold: modeButton.active
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    Rectangle {
        id: appBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: Theme.h(56)
        color: Theme.surface
        Text {
            anchors.centerIn: parent
            text: "交互控制"
            textFormat: Text.PlainText
            color: Theme.white
            font.pixelSize: Theme.titleLargeSize
            font.bold: true
        }
    }

    ColumnLayout {
        anchors {
            left: parent.left; right: parent.right; top: appBar.bottom; bottom: parent.bottom
            margins: Theme.w(responsive.pagePadding)
            bottomMargin: Theme.w(responsive.pagePadding) + screen.bottomInset
        }
        spacing: Theme.h(12)

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: Theme.cardRadius
            color: Theme.card
            clip: true

            Arm3DView {
                id: armView
                objectName: "arm3DView"
                anchors.fill: parent
                showGizmo: true
            }

            Rectangle {
                objectName: "gizmoHint"
                anchors { top: parent.top; right: parent.right; margins: Theme.w(12) }
                width: hintText.implicitWidth + Theme.w(24)
                height: hintText.implicitHeight + Theme.h(12)
                radius: Theme.r(8)
                color: "#B30F172A"
                Text {
                    id: hintText
                    anchors.centerIn: parent
                    text: pageState.hint
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.t(responsive.smallSize)
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: panel.implicitHeight + Theme.h(24)
            radius: Theme.cardRadius
            color: Theme.card

            ColumnLayout {
                id: panel
                anchors { fill: parent; margins: Theme.w(12) }
                spacing: Theme.h(10)
                Text {
                    text: "控制模式"
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.titleMediumSize
                    font.bold: true
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.w(10)
                    ModeButton {
                        objectName: "translateModeButton"
                        label: "平移模式"
                        iconCode: 0xF0D49  // axis-arrow
                        active: pageState.gizmoMode === InteractiveControlScreenState.Translate
                        onClicked: pageState.selectMode(InteractiveControlScreenState.Translate)
                    }
                    ModeButton {
                        objectName: "rotateModeButton"
                        label: "旋转模式"
                        iconCode: 0xF0D98  // rotate-orbit
                        active: pageState.gizmoMode === InteractiveControlScreenState.Rotate
                        onClicked: pageState.selectMode(InteractiveControlScreenState.Rotate)
                    }
                }
            }
        }
    }
}
