import QtQuick
import Quillmoor

// A device card's firmware button, drawn until the firmware upgrade flow is wired.
TonalButton {
    property bool upgrading: false
    property bool otaCapable: false
    property string label

    text: upgrading ? "升级中" : label
    iconCode: 0xF0552
    tint: otaCapable ? Theme.primary : Theme.grey
    enabled: false
}
