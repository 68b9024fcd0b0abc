import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// A yes/no question: closes with true for the confirm button, false for "取消", nothing for a
// tap outside.
Dialog {
    id: dialog

    property var handle
    property string message: ""
    property string confirmText: "确认"

    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent

    header: DialogTitle { text: dialog.title }

    Label {
        text: dialog.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        width: Theme.w(420)
    }

    footer: RowLayout {
        spacing: Theme.w(8)
        Item { Layout.fillWidth: true }
        PlainButton {
            objectName: "confirmCancel"
            text: "取消"
            flat: true
            onClicked: dialog.handle.close(false)
        }
        PlainButton {
            objectName: "confirmAccept"
            text: dialog.confirmText
            highlighted: true
            onClicked: dialog.handle.close(true)
        }
        Item { implicitWidth: Theme.w(8) }
    }
}
