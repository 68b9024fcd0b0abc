import QtQuick
import QtQuick.Layouts
import Quillmoor

// The program's blocks in order: tap selects, the close button deletes at once, the handle
// drags a row to a new place. Reports only; the page state changes the program.
Item {
    id: canvas

    // BlockListModel rows: blockId, name, summary, iconCode, blockColor, selected, executing.
    property var blocks
    property int count: 0
    signal selected(int index)
    signal deleted(int index)
    // `newIndex` counts the rows before the moved one is taken out.
    signal reordered(int oldIndex, int newIndex)

    EmptyState {
        objectName: "canvasEmpty"
        anchors.fill: parent
        visible: canvas.count === 0
        iconCode: 0xF0431  // puzzle
        headline: "点击左侧积木块添加到画布"
    }

    ListView {
        id: list
        objectName: "blockList"
        anchors.fill: parent
        anchors.margins: Theme.w(8)
        visible: canvas.count > 0
        clip: true
        spacing: Theme.h(8)
        model: canvas.blocks
        readonly property real rowHeight: Theme.h(64)

        delegate: Item {
            id: slot
            required property int index
            required property string blockId
            required property string name
            required property string summary
            required property int iconCode
            required property color blockColor
            required property bool selected
            required property bool executing

            width: list.width
            height: list.rowHeight
            // Lifted above the later rows' slots too, so a row dragged down stays on top.
            z: drag.active ? 10 : 0

            Rectangle {
                id: row
                objectName: "blockRow_" + slot.blockId
                width: slot.width
                height: slot.height
                radius: Theme.r(10)
                color: Qt.rgba(slot.blockColor.r, slot.blockColor.g, slot.blockColor.b,
                               slot.executing ? 0.4 : slot.selected ? 0.3 : 0.15)
                border.width: slot.selected ? 2 : 1
                border.color: slot.selected ? slot.blockColor
                                            : Qt.rgba(slot.blockColor.r, slot.blockColor.g, slot.blockColor.b, 0.3)
                // The lifted row's shadow.
                Rectangle {
                    visible: drag.active
                    anchors.fill: parent
                    anchors.margins: -4
                    z: -1
                    radius: parent.radius + 4
                    color: Qt.rgba(0, 0, 0, 0.45)
                }

                TapHandler { onTapped: canvas.selected(slot.index) }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Theme.w(10)
                    anchors.rightMargin: Theme.w(4)
                    spacing: Theme.w(10)

                    Rectangle {
                        implicitWidth: Theme.w(26)
                        implicitHeight: Theme.w(26)
                        radius: Theme.r(6)
                        color: slot.blockColor
                        Text {
                            anchors.centerIn: parent
                            text: slot.index + 1
                            textFormat: Text.PlainText
                            color: Theme.white
                            font.pixelSize: Theme.smallSize
                            font.bold: true
                        }
                    }
                    MdiIcon { codePoint: slot.iconCode; size: Theme.t(22); color: slot.blockColor }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.h(2)
                        Text {
                            Layout.fillWidth: true
                            text: slot.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.white
                            font.pixelSize: Theme.bodySize
                            font.bold: true
                        }
                        Text {
                            objectName: "blockSummary"
                            Layout.fillWidth: true
                            text: slot.summary
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.grey
                            font.pixelSize: Theme.smallSize
                        }
                    }
                    IconAction {
                        objectName: "blockDelete"
                        iconCode: 0xF0156  // close
                        onClicked: canvas.deleted(slot.index)
                    }
                    MdiIcon {
                        id: handle
                        objectName: "blockDragHandle"
                        codePoint: 0xF01DB  // drag
                        size: Theme.t(22)
                        color: Theme.grey
                        DragHandler {
                            id: drag
                            target: row
                            xAxis.enabled: false
                            onActiveChanged: {
                                if (active)
                                    return
                                const centre = slot.y + row.y + row.height / 2
                                const over = Math.max(0, Math.min(list.count - 1,
                                                                  Math.floor(centre / (list.rowHeight + list.spacing))))
                                row.y = 0
                                if (over > slot.index)
                                    canvas.reordered(slot.index, over + 1)
                                else if (over < slot.index)
                                    canvas.reordered(slot.index, over)
                            }
                        }
                    }
                }
            }
        }
    }
}
