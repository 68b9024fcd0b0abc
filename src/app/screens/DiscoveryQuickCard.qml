import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmoor

// Quick access: the arm connected last, when a listed device announces it.
DiscoveryCardFrame {
    id: card

    property string cardKey
    property string serial
    property string name
    property string firstLine
    property string configLine

    signal connectRequested()
    signal configRequested()

    objectName: "card_" + cardKey

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.w(12)

        DiscoveryCardAvatar { quick: true; iconCode: 0xF02DA }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.h(3)
            Text {
                objectName: "cardTitle"
                text: card.name
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.titleMediumSize
                font.bold: true
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            DiscoveryInfoLine {
                text: card.firstLine
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }
            DiscoveryInfoLine { text: card.configLine }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            spacing: Theme.h(6)
            PlainButton {
                flat: true
                text: "设备配置"
                Material.foreground: Theme.primary
                onClicked: card.configRequested()
            }
            TonalButton {
                objectName: "quickConnectButton"
                text: "连接"
                Layout.alignment: Qt.AlignRight
                onClicked: card.connectRequested()
            }
        }
    }
}
