import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The program's name, author and description. The fields are the page's own: what was typed
// stays when the dialog is cancelled. Closes its handle with true ("保存") or nothing.
Dialog {
    id: dialog

    property var handle
    property BlockProgrammingScreenState pageState

    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    title: "程序信息"
    width: Theme.w(300) + leftPadding + rightPadding

    header: DialogTitle { text: dialog.title }
    background: DialogSurface { popup: dialog }
    Overlay.modal: DialogScrim {}

    function finish(result) {
        if (dialog.handle)
            dialog.handle.close(result)
    }

    component Field: TextField {
        id: field
        Layout.fillWidth: true
        selectByMouse: true
        leftPadding: Theme.fieldPaddingH
        rightPadding: Theme.fieldPaddingH
        topPadding: Theme.fieldPaddingV
        bottomPadding: Theme.fieldPaddingV
        background: Rectangle {
            radius: Theme.fieldRadius
            color: "transparent"
            border.width: field.activeFocus ? Theme.fieldFocusBorderWidth : 1
            border.color: field.activeFocus ? Theme.fieldFocusBorder : Theme.darkGrey
        }
    }

    component FieldLabel: Label {
        Layout.topMargin: Theme.h(4)
        textFormat: Text.PlainText
        color: Theme.grey
        font.pixelSize: Theme.t(12)
    }

    ColumnLayout {
        width: Theme.w(300)
        spacing: Theme.h(6)

        FieldLabel { text: "程序名称" }
        Field {
            objectName: "infoName"
            text: dialog.pageState ? dialog.pageState.nameText : ""
            onTextEdited: dialog.pageState.nameText = text
        }
        FieldLabel { text: "作者" }
        Field {
            objectName: "infoAuthor"
            text: dialog.pageState ? dialog.pageState.authorText : ""
            onTextEdited: dialog.pageState.authorText = text
        }
        FieldLabel { text: "描述" }
        TextArea {
            id: descriptionField
            objectName: "infoDescription"
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.h(90)
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            text: dialog.pageState ? dialog.pageState.descriptionText : ""
            onTextChanged: if (dialog.pageState && text !== dialog.pageState.descriptionText) dialog.pageState.descriptionText = text
            background: Rectangle {
                radius: Theme.fieldRadius
                color: "transparent"
                border.width: descriptionField.activeFocus ? Theme.fieldFocusBorderWidth : 1
                border.color: descriptionField.activeFocus ? Theme.fieldFocusBorder : Theme.darkGrey
            }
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
                objectName: "infoCancel"
                text: "取消"
                flat: true
                onClicked: dialog.finish(undefined)
            }
            RaisedButton {
                objectName: "infoSave"
                text: "保存"
                onClicked: dialog.finish(true)
            }
            Item { implicitWidth: Theme.w(8) }
        }
    }
}
