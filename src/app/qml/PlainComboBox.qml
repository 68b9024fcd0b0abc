import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillmoor

// The style's combo box, drawn under every scene graph: without shaders its field and its
// drop-down list stay flat, the list with an edge, instead of vanishing with their shadows.
// The list shows its entries as plain text: they are camera, trajectory and cluster names from
// outside, and the style's own entry reads markup.
ComboBox {
    id: control

    FlatLook { target: control.background }
    FlatLook { target: control.popup ? control.popup.background : null; edged: true }

    // The style's entry with a plain-text label; no required properties, so index, model and
    // modelData stay in its context.
    delegate: MenuItem {
        id: choice
        width: ListView.view ? ListView.view.width : implicitWidth
        text: control.textRole ? (Array.isArray(control.model) ? modelData[control.textRole] : model[control.textRole])
                               : modelData
        Material.foreground: control.currentIndex === index ? ListView.view.contentItem.Material.accent
                                                            : ListView.view.contentItem.Material.foreground
        highlighted: control.highlightedIndex === index
        hoverEnabled: control.hoverEnabled
        contentItem: Text {
            objectName: "choiceText"
            text: choice.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            font: choice.font
            color: choice.enabled ? choice.Material.foreground : choice.Material.hintTextColor
        }
    }
}
