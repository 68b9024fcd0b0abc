import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A tooltip whose text is never read as markup: the style's own text item (and so the attached
// ToolTip) would render an announced name as rich text.
ToolTip {
    id: tip

    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.Material.foreground
    }
}
