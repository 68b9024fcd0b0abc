import QtQuick
import QtQuick.Layouts
import Quillmoor

// A grey one-line fact on a card of the connection page.
Text {
    color: Theme.grey
    font.pixelSize: Theme.smallSize
    textFormat: Text.PlainText
    elide: Text.ElideRight
    Layout.fillWidth: true
}
