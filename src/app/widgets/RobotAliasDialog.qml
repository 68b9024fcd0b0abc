import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// Naming an arm. Closes its handle with the trimmed name, "" for the default name, or
// nothing when cancelled (a tap outside counts as cancel).
Dialog {
    id: dialog

    property var handle
    property string initialName: ""
    property string currentDisplayName: ""
    property string serial: ""

    readonly property bool canRestoreDefault: initialName.trim().length > 0

    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    title: "机械臂命名"
    width: Theme.w(420) + leftPadding + rightPadding

    header: DialogTitle { text: dialog.title }
    background: DialogSurface { popup: dialog }
    Overlay.modal: DialogScrim {}

    function finish(result) {
        if (dialog.handle)
            dialog.handle.close(result)
    }

    ColumnLayout {
        width: Theme.w(420)
        spacing: Theme.h(8)

        Label {
            visible: dialog.currentDisplayName.length > 0
            text: "当前显示名称：" + dialog.currentDisplayName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Label {
            text: "序列号：" + dialog.serial
            textFormat: Text.PlainText
            color: Theme.grey
            Layout.fillWidth: true
        }
        Label {
            objectName: "aliasFieldLabel"
            Layout.topMargin: Theme.h(4)
            text: "名称"
            textFormat: Text.PlainText
            color: nameField.activeFocus ? Theme.primary : Theme.grey
            font.pixelSize: Theme.t(12)
        }
        TextField {
            id: nameField
            objectName: "aliasField"
            text: dialog.initialName
            placeholderText: "例如：左臂、包装工位、测试机 1"
            maximumLength: 24
            focus: true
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
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "aliasHelper"
                text: "保存后会同步到机械臂；留空保存可恢复默认名称"
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.t(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "aliasCounter"
                text: nameField.length + "/24"
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.t(12)
            }
        }
    }

    // The footer keeps a bottom margin so the raised button does not sit on the dialog's edge.
    footer: Item {
        implicitHeight: footerRow.implicitHeight + Theme.h(16)
        RowLayout {
            id: footerRow
            anchors { left: parent.left; right: parent.right; top: parent.top }
            spacing: Theme.w(8)
            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "aliasCancel"
                text: "取消"
                flat: true
                onClicked: dialog.finish(undefined)
            }
            PlainButton {
                objectName: "aliasRestore"
                visible: dialog.canRestoreDefault
                text: "恢复默认"
                flat: true
                onClicked: dialog.finish("")
            }
            RaisedButton {
                objectName: "aliasSave"
                text: "保存"
                onClicked: dialog.finish(nameField.text.trim())
            }
            Item { implicitWidth: Theme.w(8) }
        }
    }
}
