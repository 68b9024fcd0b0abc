import QtQuick
import QtQuick.Controls
import Quillmoor

// The style's combo box, drawn under every scene graph: without shaders its field and its
// drop-down list stay flat, the list with an edge, instead of vanishing with their shadows.
ComboBox {
    id: control

    FlatLook { target: control.background }
    FlatLook { target: control.popup ? control.popup.background : null; edged: true }
}
