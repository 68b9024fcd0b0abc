import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmoor

// The one confirm and message dialog. Every text may come from outside, so all are plain text.
// A button closes it with its result; dismissing (Esc, a tap outside) closes it with none.
// look: "page" (the style's title line and message) or "shell" (the shell's layout, which may
// also show label/value lines, rows and a note); both on the one dialog surface.
Dialog {
    id: dialog

    property var handle
    property string message: ""
    property string confirmText: "确认"
    // [{label, value}]: a small grey label above a white semi-bold value.
    property var lines: []
    // [{text, strong}]: one line each; strong lines are white and semi-bold.
    property var rows: []
    property string note: ""
    // [{label, result, color ("cyan", "red", ""), filled}]; none: "取消" (false) and confirmText (true).
    property var buttons: []
    property bool dismissible: true
    property real textWidth: 0
    property string look: "page"

    readonly property bool shell: look === "shell"
    readonly property var shownButtons: buttons.length > 0 ? buttons
        : shell ? [{ label: "取消", result: false }, { label: confirmText, result: true, color: "cyan" }]
        : [{ label: "取消", result: false, name: "confirmCancel" },
           { label: confirmText, result: true, filled: true, name: "confirmAccept" }]

    // Stays a child of the dialog host (which owns it); centred over the window.
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true
    closePolicy: dismissible ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose

    Overlay.modal: DialogScrim {}

    header: Loader {
        sourceComponent: dialog.shell ? shellTitle : pageTitle
    }

    background: DialogSurface { popup: dialog }

    contentItem: Loader {
        sourceComponent: dialog.shell ? shellBody : pageBody
    }

    footer: RowLayout {
        spacing: dialog.shell ? 8 : Theme.w(8)
        Item { Layout.fillWidth: true }
        Repeater {
            model: dialog.shownButtons
            PlainButton {
                required property var modelData
                objectName: modelData.name || "dialogButton_" + modelData.label
                text: modelData.label
                flat: !modelData.filled
                highlighted: !!modelData.filled
                Material.foreground: modelData.color === "red" ? "#F44336"
                                   : modelData.color === "cyan" ? Theme.primary
                                   : dialog.shell ? Theme.white : dialog.Material.foreground
                onClicked: dialog.handle.close(modelData.result)
            }
        }
        Item { implicitWidth: dialog.shell ? 0 : Theme.w(8); width: 8 }
    }

    Component {
        id: pageTitle
        DialogTitle { text: dialog.title }
    }

    // An item without implicit width: the title never drives the dialog's width.
    Component {
        id: shellTitle
        Item {
            implicitHeight: titleText.implicitHeight + 26
            Text {
                id: titleText
                x: 24
                y: 22
                width: parent.width - 48
                text: dialog.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.white
                font.pixelSize: Theme.titleMediumSize
                font.weight: Font.DemiBold
            }
        }
    }

    Component {
        id: pageBody
        // Sized by the message, which wraps at its own width whatever the loader's.
        Item {
            implicitWidth: messageLabel.implicitWidth
            implicitHeight: messageLabel.implicitHeight
            Label {
                id: messageLabel
                text: dialog.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                width: Theme.w(420)
            }
        }
    }

    Component {
        id: shellBody
        Flickable {
            implicitWidth: column.width
            implicitHeight: Math.min(column.implicitHeight, dialog.parent ? dialog.parent.height * 0.6 : 480)
            contentHeight: column.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: column
                width: dialog.textWidth > 0 ? Theme.w(dialog.textWidth) : 420
                spacing: 10

                Text {
                    visible: dialog.message !== ""
                    Layout.maximumWidth: 420
                    text: dialog.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Qt.rgba(1, 1, 1, 0.85)
                    font.pixelSize: Theme.bodySize
                }

                Repeater {
                    model: dialog.lines
                    ColumnLayout {
                        id: line
                        required property var modelData
                        spacing: 2
                        Text {
                            text: line.modelData.label
                            textFormat: Text.PlainText
                            color: Theme.grey
                            font.pixelSize: Theme.smallSize
                        }
                        Text {
                            Layout.maximumWidth: 420
                            text: line.modelData.value
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            color: Theme.white
                            font.pixelSize: Theme.bodySize
                            font.weight: Font.DemiBold
                        }
                    }
                }

                Repeater {
                    model: dialog.rows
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
                    visible: dialog.note !== ""
                    text: dialog.note
                    textFormat: Text.PlainText
                    color: Theme.grey
                    font.pixelSize: Theme.smallSize
                }
            }
        }
    }
}
