import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// A feature-entry or action blocker. Tapping outside closes it without any action.
Dialog {
    id: popup

    property var handle
    property OperationPreflightDialogState state

    // Stays a child of the dialog host (which owns it); centred over the window.
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: state ? state.title : ""

    Overlay.modal: DialogScrim {}

    // An item without implicit width: the title never drives the dialog's width.
    header: Item {
        implicitHeight: titleText.implicitHeight + 26
        Text {
            id: titleText
            x: 24
            y: 22
            width: parent.width - 48
            text: popup.state ? popup.state.title : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.white
            font.pixelSize: Theme.titleMediumSize
            font.weight: Font.DemiBold
        }
    }

    background: DialogSurface { popup: popup }

    contentItem: ColumnLayout {
        width: Theme.w(420)
        spacing: 12

        Text {
            Layout.preferredWidth: Theme.w(420)
            text: popup.state ? popup.state.message : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.white
            font.pixelSize: Theme.bodySize
        }

        // The suggestion on its own panel; no ids in here, the content item stays deferred.
        Text {
            Layout.preferredWidth: Theme.w(420)
            padding: 12
            text: popup.state ? popup.state.suggestion : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Qt.rgba(1, 1, 1, 0.8)
            font.pixelSize: Theme.smallSize

            Rectangle {
                anchors.fill: parent
                z: -1
                radius: 10
                color: Qt.rgba(1, 1, 1, 0.06)
                border.color: Qt.rgba(1, 1, 1, 0.12)
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        PlainButton {
            objectName: "preflightActionButton"
            visible: popup.state && popup.state.actionLabel !== ""
            text: popup.state ? popup.state.actionLabel : ""
            flat: true
            // The roles through Dialog: the same enum, which qmllint on Qt 6.4 sees only there.
            DialogButtonBox.buttonRole: Dialog.ActionRole
            onClicked: popup.state.runAction()
        }
        PlainButton {
            objectName: "preflightDismissButton"
            text: "知道了"
            flat: true
            DialogButtonBox.buttonRole: Dialog.AcceptRole
            onClicked: popup.state.dismiss()
        }
    }
}
