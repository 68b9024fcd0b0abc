import QtQuick
import QtQuick.Layouts
import Quillmoor

// A device that offers one arm: the arm's lines, its actions and the connect button.
DiscoveryCardFrame {
    id: card

    property string cardKey
    property string serial
    property string name
    property bool favorite: false
    property string serialLine
    property bool showHostLine: false
    property string hostLine
    property string ipSummary
    property string firmwareSummary
    property string configLine
    property bool highlighted: false
    property bool otaCapable: false
    property bool upgrading: false
    property string firmwareLabel

    signal connectRequested()
    signal configRequested()
    signal renameRequested()
    signal firmwareRequested()
    signal favoriteToggled()

    objectName: "card_" + cardKey
    marked: highlighted

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.w(12)

        DiscoveryCardAvatar { iconCode: 0xF0B46 }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.h(3)
            // Announced names run to any length: the title takes what the card leaves it.
            RowLayout {
                spacing: Theme.w(6)
                Layout.fillWidth: true
                Text {
                    id: title
                    objectName: "cardTitle"
                    text: card.name
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.titleMediumSize
                    font.bold: true
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    // The whole name's width: an eliding text's own implicit width can follow its
                    // elided form and keep a short name cut with room to spare.
                    Layout.maximumWidth: Math.ceil(titleMetrics.advanceWidth) + 1
                    TextMetrics {
                        id: titleMetrics
                        font: title.font
                        text: title.text
                    }
                }
                MdiIcon {
                    visible: card.favorite
                    codePoint: 0xF04CE
                    size: Theme.t(18)
                    color: "#FFC107"
                }
            }
            Text {
                objectName: "cardSerialLine"
                text: card.serialLine
                textFormat: Text.PlainText
                color: "#E0E0E0"
                font.pixelSize: Theme.bodySize
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            DiscoveryInfoLine { visible: card.showHostLine; text: card.hostLine }
            DiscoveryInfoLine { text: card.ipSummary }
            DiscoveryInfoLine { text: card.firmwareSummary }
            DiscoveryInfoLine { text: card.configLine }
            Rectangle {
                visible: card.highlighted
                implicitWidth: chipRow.implicitWidth + Theme.w(16)
                implicitHeight: chipRow.implicitHeight + Theme.h(8)
                radius: height / 2
                color: Qt.rgba(0.09, 1, 1, 0.12)
                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: Theme.w(4)
                    MdiIcon { codePoint: 0xF012C; size: Theme.t(14); color: Theme.secondary }
                    Text { text: "刚完成配网，可直接连接"; textFormat: Text.PlainText; color: Theme.secondary; font.pixelSize: Theme.smallSize }
                }
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            spacing: Theme.h(6)
            DiscoveryArmActions {
                favorite: card.favorite
                Layout.alignment: Qt.AlignRight
                onFavoriteToggled: card.favoriteToggled()
                onConfigRequested: card.configRequested()
                onRenameRequested: card.renameRequested()
            }
            RaisedButton {
                objectName: "connectButton"
                text: "连接机械臂"
                Layout.alignment: Qt.AlignRight
                onClicked: card.connectRequested()
            }
            DiscoveryFirmwareButton {
                upgrading: card.upgrading
                otaCapable: card.otaCapable
                label: card.firmwareLabel
                Layout.alignment: Qt.AlignRight
                onClicked: card.firmwareRequested()
            }
        }
    }
}
