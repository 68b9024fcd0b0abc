import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmoor

// A device that offers several arms (or none yet): expands to one row per arm.
DiscoveryCardFrame {
    id: card

    property string cardKey
    property string hostName
    property string countLine
    property string ipSummary
    property string firmwareSummary
    property bool highlighted: false
    property bool otaCapable: false
    property bool upgrading: false
    property string firmwareLabel
    // DiscoveryArmEntry values, as the model gives them.
    property var serials: []
    property bool expanded: false

    signal connectRequested(string serial)
    signal configRequested(string serial)
    signal renameRequested(string serial)
    signal firmwareRequested()
    signal favoriteToggled(string serial)
    signal expandToggled()

    objectName: "card_" + cardKey
    marked: highlighted

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.w(12)

        DiscoveryCardAvatar { iconCode: 0xF035B }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.h(3)
            Text {
                objectName: "cardTitle"
                text: card.hostName
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.titleMediumSize
                font.bold: true
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                text: card.countLine
                textFormat: Text.PlainText
                color: "#E0E0E0"
                font.pixelSize: Theme.bodySize
            }
            DiscoveryInfoLine { text: card.ipSummary }
            DiscoveryInfoLine { text: card.firmwareSummary }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            spacing: Theme.h(6)
            DiscoveryFirmwareButton {
                upgrading: card.upgrading
                otaCapable: card.otaCapable
                label: card.firmwareLabel
                Layout.alignment: Qt.AlignRight
                onClicked: card.firmwareRequested()
            }
        }
    }

    PlainButton {
        visible: card.serials.length > 0
        flat: true
        text: card.expanded ? "收起" : "展开机械臂列表"
        Material.foreground: Theme.grey
        onClicked: card.expandToggled()
    }
    Repeater {
        model: card.expanded ? card.serials : []
        delegate: Rectangle {
            id: armRow
            required property var modelData
            Layout.fillWidth: true
            Layout.leftMargin: Theme.w(24)
            implicitHeight: rowLayout.implicitHeight + Theme.h(16)
            radius: Theme.r(10)
            color: Qt.rgba(1, 1, 1, 0.04)
            TapHandler { onTapped: card.connectRequested(armRow.modelData.serial) }
            RowLayout {
                id: rowLayout
                anchors { fill: parent; margins: Theme.w(8) }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "armRowName"
                        text: armRow.modelData.name
                        textFormat: Text.PlainText
                        color: Theme.white
                        font.pixelSize: Theme.bodySize
                        font.bold: true
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    DiscoveryInfoLine { text: armRow.modelData.serialLine }
                    DiscoveryInfoLine { text: armRow.modelData.configLine }
                }
                DiscoveryArmActions {
                    favorite: armRow.modelData.favorite
                    onFavoriteToggled: card.favoriteToggled(armRow.modelData.serial)
                    onConfigRequested: card.configRequested(armRow.modelData.serial)
                    onRenameRequested: card.renameRequested(armRow.modelData.serial)
                }
                TonalButton {
                    text: "连接"
                    onClicked: card.connectRequested(armRow.modelData.serial)
                }
            }
        }
    }
}
