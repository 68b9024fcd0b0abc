import QtQuick
import Quillmoor

// Qt Quick's software scene graph has no shaders, so an item the Material style raises with a
// shadow effect (a button's or a combo box's background, its popup, a switch's handle) would
// draw nothing at all. There the target draws itself without the effect, and an `edged` target
// gets a thin light border where the shadow set it apart. Under a GPU scene graph nothing
// changes. Put it in the control whose style-owned item it fixes:
//     FlatLook { target: control.background }
Item {
    id: look

    property Item target
    property bool edged: false
    readonly property bool active: Theme.drawnFlat(target)

    visible: false

    Binding {
        target: look.target
        property: "layer.enabled"
        value: false
        when: look.active
        restoreMode: Binding.RestoreBindingOrValue
    }
    Binding {
        target: look.target
        property: "border.width"
        value: 1
        when: look.active && look.edged
        restoreMode: Binding.RestoreBindingOrValue
    }
    Binding {
        target: look.target
        property: "border.color"
        value: Theme.flatEdge
        when: look.active && look.edged
        restoreMode: Binding.RestoreBindingOrValue
    }
}
