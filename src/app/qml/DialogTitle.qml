import QtQuick
import QtQuick.Controls
import Quillmoor

// A dialog's title line. The style's own title item would read a title as markup.
Label {
    visible: text.length > 0
    textFormat: Text.PlainText
    elide: Text.ElideRight
    padding: 24
    bottomPadding: 0
    color: Theme.white
    font.bold: true
    font.pixelSize: Theme.titleMediumSize
}
