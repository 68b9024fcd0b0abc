import QtQuick
import QtQuick.Controls
import Quillmoor

// The theme's raised button: cyan with black text, rounded, padded by device class in design
// units, its label body text.
PlainButton {
    id: control

    leftPadding: Theme.buttonPaddingH
    rightPadding: Theme.buttonPaddingH
    topPadding: Theme.buttonPaddingV
    bottomPadding: Theme.buttonPaddingV
    topInset: 0
    bottomInset: 0
    font.pixelSize: Theme.bodySize
    labelColor: control.enabled ? Theme.primaryText : Qt.rgba(0, 0, 0, 0.38)

    background: Rectangle {
        implicitWidth: Theme.w(64)
        radius: Theme.buttonRadius
        color: !control.enabled ? Qt.rgba(1, 1, 1, 0.12)
             : control.down ? Qt.darker(Theme.primary, 1.15) : Theme.primary
    }
}
