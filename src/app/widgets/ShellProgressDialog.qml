import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quillmoor

// A blocking progress note; only its owner closes it (through its handle).
Popup {
    id: popup

    property var handle
    property string title: ""
    property string subtitle: ""

    // Stays a child of the dialog host (which owns it); centred over the window.
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 28

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }

    background: Rectangle {
        color: "#1E293B"
        radius: Theme.dialogRadius
    }

    contentItem: ColumnLayout {
        spacing: 14
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: true
            Material.accent: "#00BCD4"
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: popup.title
            textFormat: Text.PlainText
            color: Theme.white
            font.pixelSize: Theme.t(18)
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: popup.subtitle
            textFormat: Text.PlainText
            color: Theme.grey
            font.pixelSize: Theme.t(14)
        }
    }
}
