import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// A feature-entry or action blocker. Tapping outside closes it without any action.
Dialog {
    id: dialog

    property var handle
    property OperationPreflightDialogState state

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: state ? state.title : ""

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }

    header: Text {
        text: dialog.state ? dialog.state.title : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.white
        font.pixelSize: Theme.titleMediumSize
        font.weight: Font.DemiBold
        topPadding: 22
        leftPadding: 24
        rightPadding: 24
        bottomPadding: 4
    }

    background: Rectangle {
        color: Theme.dialogBackground
        radius: Theme.dialogRadius
    }

    contentItem: ColumnLayout {
        width: Theme.w(420)
        spacing: 12

        Text {
            Layout.preferredWidth: Theme.w(420)
            text: dialog.state ? dialog.state.message : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.white
            font.pixelSize: Theme.bodySize
        }

        Rectangle {
            Layout.preferredWidth: Theme.w(420)
            implicitHeight: suggestionText.implicitHeight + 24
            radius: 10
            color: Qt.rgba(1, 1, 1, 0.06)
            border.color: Qt.rgba(1, 1, 1, 0.12)

            Text {
                id: suggestionText
                anchors { fill: parent; margins: 12 }
                text: dialog.state ? dialog.state.suggestion : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Qt.rgba(1, 1, 1, 0.8)
                font.pixelSize: Theme.smallSize
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        Button {
            objectName: "preflightActionButton"
            visible: dialog.state && dialog.state.actionLabel !== ""
            text: dialog.state ? dialog.state.actionLabel : ""
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: dialog.state.runAction()
        }
        Button {
            objectName: "preflightDismissButton"
            text: "知道了"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            onClicked: dialog.state.dismiss()
        }
    }
}
