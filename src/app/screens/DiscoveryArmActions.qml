import QtQuick
import Quillmoor

// The per-arm icon actions of a card: favourite, device configuration, naming.
Row {
    id: actions

    property bool favorite: false

    signal favoriteToggled()
    signal configRequested()
    signal renameRequested()

    spacing: 0
    IconAction {
        iconCode: actions.favorite ? 0xF04CE : 0xF04D2
        iconColor: actions.favorite ? "#FFC107" : Theme.grey
        tip: actions.favorite ? "取消常用" : "设为常用"
        onClicked: actions.favoriteToggled()
    }
    IconAction {
        iconCode: 0xF062E
        tip: "设备配置"
        onClicked: actions.configRequested()
    }
    IconAction {
        iconCode: 0xF03EB
        tip: "命名"
        onClicked: actions.renameRequested()
    }
}
