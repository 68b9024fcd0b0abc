import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A switch whose label is plain text, like every text of the views. Its handle stays drawn,
// flat, where shadows cannot be.
Switch {
    id: control

    // The Material indicator's handle (the declared type of `indicator`, Item, has none).
    function styleHandle(indicator) { return indicator && indicator.handle ? indicator.handle : null }
    FlatLook { target: control.styleHandle(control.indicator) }

    contentItem: Text {
        leftPadding: control.indicator && !control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing : 0
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.enabled ? control.Material.foreground : control.Material.hintTextColor
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
