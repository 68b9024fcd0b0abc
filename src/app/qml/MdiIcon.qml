import QtQuick
import Quillmoor

// A Material Design Icons glyph by code point (they lie above U+FFFF).
Text {
    property int codePoint: 0
    property real size: 24

    text: codePoint > 0 ? String.fromCodePoint(codePoint) : ""
    textFormat: Text.PlainText
    font.family: Theme.iconFont
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    color: Theme.white
}
