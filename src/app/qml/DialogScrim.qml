import QtQuick
import Quillmoor

// The veil behind every modal dialog:  Overlay.modal: DialogScrim {}
Rectangle {
    color: Theme.dialogScrim
}
