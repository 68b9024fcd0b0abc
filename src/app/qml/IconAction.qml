import QtQuick
import QtQuick.Controls
import Quillmoor

// An app-bar action: one icon glyph, its name as a plain-text tooltip.
ToolButton {
    id: control

    property int iconCode: 0
    property color iconColor: Theme.grey
    property string tip: ""

    implicitWidth: Theme.w(36)
    implicitHeight: Theme.w(36)
    PlainToolTip { visible: control.hovered && text.length > 0; text: control.tip }
    contentItem: MdiIcon { codePoint: control.iconCode; size: Theme.t(20); color: control.iconColor }
}
