import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A button whose label is never read as markup: the style's label item would read an address
// or a name from the network so. A raised one stays drawn, flat, where shadows cannot be.
Button {
    id: control

    FlatLook { target: control.background }

    property color labelColor: !control.enabled ? control.Material.hintTextColor
                               : control.flat && control.highlighted ? control.Material.accentColor
                               : control.highlighted ? control.Material.primaryHighlightedTextColor
                               : control.Material.foreground

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.labelColor
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
