import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmoor

// A modal progress note without buttons, centred: spinner, bold headline, grey note. Only the
// flow that opened it closes it.
Dialog {
    id: dialog

    property var handle
    property string headline: ""
    property string detail: ""

    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent

    header: DialogTitle { text: dialog.title }

    background: Rectangle {
        color: Theme.dialogBackground
        radius: Theme.dialogRadius
    }

    ColumnLayout {
        spacing: Theme.h(12)
        BusyIndicator {
            objectName: "progressSpinner"
            Layout.alignment: Qt.AlignHCenter
            running: true
            Material.accent: Theme.primary
        }
        Label {
            objectName: "progressHeadline"
            Layout.alignment: Qt.AlignHCenter
            text: dialog.headline
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: Theme.white
            font.pixelSize: Theme.titleMediumSize
            font.bold: true
        }
        Label {
            objectName: "progressDetail"
            Layout.alignment: Qt.AlignHCenter
            visible: dialog.detail.length > 0
            text: dialog.detail
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: Theme.grey
        }
    }
}
