import QtQuick
import QtQuick.Layouts
import Quillmoor

// The icon at a card's left: a yellow rounded square for quick access, else a cyan disc.
Rectangle {
    id: avatar

    property bool quick: false

    objectName: "cardAvatar"
    property int iconCode

    Layout.alignment: Qt.AlignTop
    // Implicit: the card's row layout sets the size, and would keep a width given outright at
    // the value it had when first laid out.
    implicitWidth: Theme.w(44)
    implicitHeight: implicitWidth
    radius: quick ? Theme.r(10) : width / 2
    color: quick ? Qt.rgba(1, 0.76, 0.03, 0.2) : Qt.rgba(0, 0.74, 0.83, 0.18)
    MdiIcon {
        anchors.centerIn: parent
        codePoint: avatar.iconCode
        size: Theme.t(24)
        color: avatar.quick ? "#FFC107" : Theme.primary
    }
}
