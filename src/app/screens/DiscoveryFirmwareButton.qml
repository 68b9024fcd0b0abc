import QtQuick
import Quillmoor

// A device card's firmware button: grey for an arm that cannot update itself, yet still pressable
// (the page then says why); disabled while its upgrade runs.
TonalButton {
    objectName: "firmwareButton"
    property bool upgrading: false
    property bool otaCapable: false
    property string label

    text: upgrading ? "升级中" : label
    iconCode: 0xF0552
    tint: otaCapable ? Theme.primary : Theme.grey
    enabled: !upgrading
}
