import QtQuick
import QtQuick.Layouts
import Quillmoor

// A row of joined segments. At least one segment stays selected: tapping the only selected
// one does nothing. With `multiple`, taps toggle segments; otherwise a tap moves the choice.
Rectangle {
    id: group

    property var labels: []
    // Optional icon code points, one per label (0: none).
    property var icons: []
    property bool multiple: false
    // Sorted segment indices; never empty while there are segments.
    property var selectedIndices: [0]
    readonly property int currentIndex: selectedIndices.length > 0 ? selectedIndices[0] : -1
    signal toggled(int index)

    // Gives whether the selection changed.
    function tap(index) {
        if (index < 0 || index >= labels.length)
            return false
        const chosen = selectedIndices.indexOf(index) >= 0
        let next
        if (!multiple)
            next = [index]
        else if (!chosen)
            next = selectedIndices.concat([index]).sort((a, b) => a - b)
        else
            next = selectedIndices.filter(i => i !== index)
        if (next.length === 0 || JSON.stringify(next) === JSON.stringify(selectedIndices))
            return false
        selectedIndices = next
        toggled(index)
        return true
    }

    implicitWidth: row.implicitWidth
    implicitHeight: Theme.h(40)
    radius: height / 2
    color: "transparent"
    // The outline; the chosen segment's faint fill lets it show through.
    border.width: 1
    border.color: Theme.darkGrey

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 0
        Repeater {
            model: group.labels
            Item {
                id: segment
                required property int index
                required property var modelData
                readonly property bool selected: group.selectedIndices.indexOf(index) >= 0
                readonly property bool first: index === 0
                readonly property bool last: index === group.labels.length - 1
                objectName: "segment_" + index
                Layout.fillWidth: true
                Layout.fillHeight: true
                readonly property int iconCode: index < group.icons.length ? group.icons[index] : 0
                implicitWidth: content.implicitWidth + Theme.w(32)

                // The fill follows the outline: the end segments are rounded on their outer
                // side, square where they meet their neighbours. One translucent shape, its
                // inner rounded side cut off by the clip, so no part of it is drawn twice.
                Item {
                    objectName: "segmentFill_" + segment.index
                    anchors.fill: parent
                    visible: segment.selected
                    readonly property bool end: (segment.first || segment.last) && !(segment.first && segment.last)
                    clip: end
                    Rectangle {
                        readonly property real overhang: parent.end ? radius : 0
                        x: segment.last && !segment.first ? -overhang : 0
                        width: parent.width + overhang
                        height: parent.height
                        radius: segment.first || segment.last ? group.radius : 0
                        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.2)
                    }
                }
                Rectangle {
                    visible: segment.index > 0
                    width: 1
                    height: parent.height
                    color: Theme.darkGrey
                }
                Row {
                    id: content
                    anchors.centerIn: parent
                    spacing: Theme.w(6)
                    MdiIcon {
                        objectName: "segmentIcon_" + segment.index
                        visible: segment.iconCode > 0
                        codePoint: segment.iconCode
                        size: Theme.t(18)
                        color: label.color
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        id: label
                        text: String(segment.modelData)
                        textFormat: Text.PlainText
                        color: segment.selected ? Theme.primary : Theme.white
                        font.pixelSize: Theme.bodySize
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: group.tap(segment.index)
                }
            }
        }
    }
}
