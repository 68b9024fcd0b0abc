import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmoor

// What a list shows while it has nothing (or is still looking): a spinner or a large icon, a
// headline, a grey message and the actions given as children. Scrolls when it does not fit.
Flickable {
    id: empty

    property int iconCode: 0
    property bool busy: false
    property string headline: ""
    property string message: ""
    default property alias actions: actionRow.data

    contentHeight: Math.max(height, emptyColumn.implicitHeight + Theme.h(32))
    contentWidth: width
    clip: true
    ColumnLayout {
        id: emptyColumn
        width: empty.width
        y: Math.max(Theme.h(16), (empty.height - implicitHeight) / 2)
        spacing: Theme.h(12)
        BusyIndicator {
            visible: empty.busy
            running: empty.busy
            Material.accent: Theme.primary
            Layout.alignment: Qt.AlignHCenter
        }
        MdiIcon {
            visible: !empty.busy
            codePoint: empty.iconCode
            size: Theme.t(72)
            color: Theme.grey
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            text: empty.headline
            textFormat: Text.PlainText
            color: "#E0E0E0"
            font.pixelSize: Theme.titleMediumSize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            text: empty.message
            textFormat: Text.PlainText
            color: Theme.grey
            font.pixelSize: Theme.bodySize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Row {
            id: actionRow
            spacing: Theme.w(12)
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
