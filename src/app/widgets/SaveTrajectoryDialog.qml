import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// Naming a new recording. Closes its handle with the typed text ("保存") or nothing ("取消",
// Esc or a tap outside).
Dialog {
    id: dialog

    property var handle
    property string countText: ""
    property string proposedName: ""

    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    title: "保存示教轨迹"
    width: Theme.w(400) + leftPadding + rightPadding

    header: DialogTitle { text: dialog.title }
    background: DialogSurface { popup: dialog }
    Overlay.modal: DialogScrim {}

    function finish(result) {
        if (dialog.handle)
            dialog.handle.close(result)
    }

    ColumnLayout {
        width: Theme.w(400)
        spacing: Theme.h(8)

        Label {
            text: dialog.countText
            textFormat: Text.PlainText
            Layout.fillWidth: true
        }
        Label {
            Layout.topMargin: Theme.h(4)
            text: "轨迹名称"
            textFormat: Text.PlainText
            color: nameField.activeFocus ? Theme.primary : Theme.grey
            font.pixelSize: Theme.t(12)
        }
        TextField {
            id: nameField
            objectName: "trajectoryNameField"
            text: dialog.proposedName
            selectByMouse: true
            Layout.fillWidth: true
            leftPadding: Theme.fieldPaddingH
            rightPadding: Theme.fieldPaddingH
            topPadding: Theme.fieldPaddingV
            bottomPadding: Theme.fieldPaddingV
            background: Rectangle {
                radius: Theme.fieldRadius
                color: Theme.fieldFill
                border.width: nameField.activeFocus ? Theme.fieldFocusBorderWidth : 0
                border.color: Theme.fieldFocusBorder
            }
            Component.onCompleted: forceActiveFocus()
            onAccepted: dialog.finish(nameField.text)
        }
    }

    footer: Item {
        implicitHeight: footerRow.implicitHeight + Theme.h(16)
        RowLayout {
            id: footerRow
            anchors { left: parent.left; right: parent.right; top: parent.top }
            spacing: Theme.w(8)
            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "saveTrajectoryCancel"
                text: "取消"
                flat: true
                onClicked: dialog.finish(undefined)
            }
            RaisedButton {
                objectName: "saveTrajectoryConfirm"
                text: "保存"
                onClicked: dialog.finish(nameField.text)
            }
            Item { implicitWidth: Theme.w(8) }
        }
    }
}
