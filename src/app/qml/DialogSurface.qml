import QtQuick
import Quillmoor

// Every dialog's panel: the theme's dialog colour and corner, raised by the dialog's shadow where
// it can be drawn and flat with a light edge where not. Its veil is DialogScrim.
PopupSurface {
    color: Theme.dialogBackground
    radius: Theme.dialogRadius
}
