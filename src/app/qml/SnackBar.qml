import QtQuick
import Quillmoor

// A short message at the bottom that goes away by itself.
Rectangle {
    id: snackBar

    function show(message, durationMs) {
        label.text = message
        hideTimer.interval = durationMs > 0 ? durationMs : 4000
        hideTimer.restart()
        visible = true
    }

    visible: false
    radius: 4
    color: "#323A4B"
    implicitWidth: Math.min(label.implicitWidth + 32, parent ? parent.width - 32 : 600)
    implicitHeight: label.implicitHeight + 28

    Text {
        id: label
        anchors.fill: parent
        anchors.margins: 14
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        color: Theme.white
        font.pixelSize: Theme.bodySize
    }

    Timer {
        id: hideTimer
        onTriggered: snackBar.visible = false
    }

    TapHandler {
        onTapped: snackBar.visible = false
    }
}
