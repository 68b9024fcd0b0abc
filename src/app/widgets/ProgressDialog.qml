import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmoor

// A modal progress note without buttons; only the flow that opened it closes it.
Dialog {
    id: dialog

    property var handle
    property string headline: ""
    property string detail: ""

    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent

    RowLayout {
        spacing: Theme.w(16)
        BusyIndicator { running: true; Material.accent: Theme.primary }
        ColumnLayout {
            spacing: Theme.h(4)
            Label {
                text: dialog.headline
                textFormat: Text.PlainText
                font.pixelSize: Theme.titleMediumSize
            }
            Label {
                visible: dialog.detail.length > 0
                text: dialog.detail
                textFormat: Text.PlainText
                color: Theme.grey
            }
        }
    }
}
