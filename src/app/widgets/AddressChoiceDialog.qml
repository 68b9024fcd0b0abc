import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// One button per announced address, and "取消". Closes with the chosen address or nothing.
Dialog {
    id: dialog

    property var handle
    property string message: ""
    property var addresses: []

    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    background: DialogSurface { popup: dialog }
    Overlay.modal: DialogScrim {}

    header: DialogTitle { text: dialog.title }

    ColumnLayout {
        spacing: Theme.h(8)
        Label {
            text: dialog.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            Layout.maximumWidth: Theme.w(420)
        }
        Repeater {
            model: dialog.addresses
            delegate: PlainButton {
                required property string modelData
                text: modelData
                Layout.fillWidth: true
                onClicked: dialog.handle.close(modelData)
            }
        }
    }

    footer: DialogButtonBox {
        // The box lies on the dialog's own surface: a second one would cover that surface's edge.
        background: null
        PlainButton {
            text: "取消"
            flat: true
            onClicked: dialog.handle.close()
        }
    }
}
