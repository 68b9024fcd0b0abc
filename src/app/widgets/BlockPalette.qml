import QtQuick
import QtQuick.Layouts
import Quillmoor

// The block types in palette order; a tap adds one. Always enabled, also during a run.
Rectangle {
    id: blockPalette

    // [{type, name, iconCode, color}]
    property var entries: []
    signal added(int type)

    color: Theme.surface

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.w(8)
        spacing: Theme.h(8)

        Text {
            text: "积木块"
            textFormat: Text.PlainText
            color: Theme.white
            font.pixelSize: Theme.titleMediumSize
            font.bold: true
        }

        ListView {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: Theme.h(8)
            model: blockPalette.entries

            delegate: Rectangle {
                id: tile
                required property var modelData
                objectName: "paletteEntry_" + modelData.type
                width: list.width
                implicitHeight: tileRow.implicitHeight + Theme.h(20)
                radius: Theme.r(10)
                color: Qt.rgba(modelData.color.r, modelData.color.g, modelData.color.b, tap.pressed ? 0.35 : 0.2)

                TapHandler {
                    id: tap
                    onTapped: blockPalette.added(tile.modelData.type)
                }

                RowLayout {
                    id: tileRow
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.w(8) }
                    spacing: Theme.w(6)
                    MdiIcon { codePoint: tile.modelData.iconCode; size: Theme.t(20); color: tile.modelData.color }
                    Text {
                        Layout.fillWidth: true
                        text: tile.modelData.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.white
                        font.pixelSize: Theme.smallSize
                    }
                }
            }
        }
    }
}
