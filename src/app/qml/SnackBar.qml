import QtQuick
import Quillmoor

// A short message at the bottom that goes away by itself.
Rectangle {
    id: snackBar

    // Emitted when the action button is tapped.
    signal actionTriggered()

    // `kind` is a NoticeKind number; the theme picks the colour.
    function show(message, durationMs, kind, actionLabel) {
        label.text = message
        snackBar.color = Theme.noticeColor(kind)
        actionButton.text = actionLabel ? actionLabel : ""
        hideTimer.interval = durationMs > 0 ? durationMs : 4000
        hideTimer.restart()
        visible = true
    }

    visible: false
    radius: 4
    color: "#323A4B"
    implicitWidth: Math.min(label.implicitWidth + 32 + (actionButton.visible ? actionButton.implicitWidth + 8 : 0),
                            parent ? parent.width - 32 : 600)
    implicitHeight: label.implicitHeight + 28

    Text {
        id: label
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom; right: actionButton.left; margins: 14 }
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        color: Theme.white
        font.pixelSize: Theme.bodySize
    }

    Text {
        id: actionButton
        objectName: "snackBarAction"
        visible: text !== ""
        anchors { right: parent.right; rightMargin: visible ? 14 : 0; verticalCenter: parent.verticalCenter }
        width: visible ? implicitWidth : 0
        textFormat: Text.PlainText
        color: Theme.secondary
        font.pixelSize: Theme.bodySize
        font.weight: Font.DemiBold
        TapHandler {
            onTapped: {
                snackBar.visible = false
                snackBar.actionTriggered()
            }
        }
    }

    Timer {
        id: hideTimer
        onTriggered: snackBar.visible = false
    }

    TapHandler {
        onTapped: snackBar.visible = false
    }
}
