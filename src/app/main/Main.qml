import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillmoor

// Loaded hidden: the entry routine sizes and centres the window, then shows it.
ApplicationWindow {
    id: window

    visible: false
    width: 1200
    height: 800
    title: ""
    color: Theme.background
    // Every control without a text size of its own (labels of switches and buttons, fields,
    // the file dialogs' rows and buttons) writes body text in text units, as the pages do.
    font.pixelSize: Theme.bodySize

    Material.theme: Material.Dark
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.background

    MyApp {
        anchors.fill: parent
    }
}
