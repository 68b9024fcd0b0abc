import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Templates as T
import Quillmoor

// A popup's background as the Material style draws it (the dialog colour, raised by the
// popup's elevation), for popups that set their own background. The software scene graph cannot
// draw the shadow, and the layer carrying it would draw nothing: there the surface stays flat
// with a thin light edge.
Rectangle {
    id: surface

    required property T.Popup popup
    readonly property bool flat: Theme.drawnFlat(surface)

    radius: 2
    color: popup.Material.dialogColor
    border.width: flat ? 1 : 0
    border.color: Theme.flatEdge
    layer.enabled: !flat && popup.Material.elevation > 0
    layer.effect: ElevationEffect { elevation: surface.popup.Material.elevation }
}
