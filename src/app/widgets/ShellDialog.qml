import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quillmoor

// The shell's message dialogs. Every text may come from outside, so all are plain text.
// buttons: [{label, result, color ("cyan", "red", ""), filled}]; a button closes the dialog
// with its result; dismissing closes it with none.
Dialog {
    id: popup

    property var handle
    property string text: ""
    // [{label, value}]: a small grey label above a white semi-bold value.
    property var lines: []
    // [{text, strong}]: one line each; strong lines are white and semi-bold.
    property var rows: []
    property string note: ""
    property var buttons: []
    property bool dismissible: true
    property color backgroundColor: Theme.dialogBackground
    property real textWidth: 0

    // Stays a child of the dialog host (which owns it); centred over the window.
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true
    closePolicy: dismissible ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }

    // An item without implicit width: the title never drives the dialog's width.
    header: Item {
        implicitHeight: titleText.implicitHeight + 26
        Text {
            id: titleText
            x: 24
            y: 22
            width: parent.width - 48
            text: popup.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.white
            font.pixelSize: Theme.titleMediumSize
            font.weight: Font.DemiBold
        }
    }

    background: Rectangle {
        color: popup.backgroundColor
        radius: Theme.dialogRadius
    }

    // No ids inside, so that the style's own content item stays deferred and is never built.
    contentItem: Flickable {
        // The column is the only child of the flickable's content item.
        implicitWidth: contentItem.childrenRect.width
        implicitHeight: Math.min(contentItem.childrenRect.height, popup.parent ? popup.parent.height * 0.6 : 480)
        contentHeight: contentItem.childrenRect.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            width: popup.textWidth > 0 ? Theme.w(popup.textWidth) : 420
            spacing: 10

            Text {
                visible: popup.text !== ""
                Layout.maximumWidth: 420
                text: popup.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Qt.rgba(1, 1, 1, 0.85)
                font.pixelSize: Theme.bodySize
            }

            Repeater {
                model: popup.lines
                ColumnLayout {
                    required property var modelData
                    spacing: 2
                    Text {
                        text: parent.modelData.label
                        textFormat: Text.PlainText
                        color: Theme.grey
                        font.pixelSize: Theme.smallSize
                    }
                    Text {
                        Layout.maximumWidth: 420
                        text: parent.modelData.value
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        color: Theme.white
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.DemiBold
                    }
                }
            }

            Repeater {
                model: popup.rows
                Text {
                    required property var modelData
                    Layout.maximumWidth: 420
                    text: modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: modelData.strong ? Theme.white : Qt.rgba(1, 1, 1, 0.8)
                    font.pixelSize: Theme.bodySize
                    font.weight: modelData.strong ? Font.DemiBold : Font.Normal
                }
            }

            Text {
                visible: popup.note !== ""
                text: popup.note
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.smallSize
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Repeater {
            model: popup.buttons
            PlainButton {
                required property var modelData
                objectName: "dialogButton_" + modelData.label
                text: modelData.label
                flat: !modelData.filled
                highlighted: !!modelData.filled
                Material.foreground: modelData.color === "red" ? "#F44336"
                                   : modelData.color === "cyan" ? Theme.primary : Theme.white
                onClicked: popup.handle.close(modelData.result)
            }
        }
        Item { width: 8 }
    }
}
