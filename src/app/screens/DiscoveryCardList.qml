import QtQuick
import QtQuick.Layouts
import Quillmoor

// The connection tab's list of found arms: one card per row of the card model. Loaded by file
// when the first arm appears, so the card kinds are not compiled before the first frame.
ListView {
    id: list
    objectName: "cardList"

    required property DiscoveryScreenState screenState

    clip: true
    spacing: Theme.h(12)
    // The shell's round refresh button (56 px, 16 px from the edges) stands over the list's
    // bottom right: the last card scrolls clear of it.
    bottomMargin: 56 + 16
    model: list.screenState.cards
    header: Item {
        width: ListView.view ? ListView.view.width : 0
        height: list.screenState.hintMessage.length > 0 ? banner.height + Theme.h(12) : 0
        visible: list.screenState.hintMessage.length > 0
        Rectangle {
            id: banner
            width: parent.width
            height: bannerRow.implicitHeight + Theme.h(20)
            radius: Theme.r(12)
            color: list.screenState.hintHighlighted ? Qt.rgba(0, 0.74, 0.83, 0.15) : Qt.rgba(1, 1, 1, 0.05)
            border.color: list.screenState.hintHighlighted ? Theme.secondary : "transparent"
            RowLayout {
                id: bannerRow
                anchors { fill: parent; margins: Theme.w(10) }
                MdiIcon {
                    codePoint: list.screenState.hintHighlighted ? 0xF05E0 : 0xF02FC
                    size: Theme.t(20)
                    color: list.screenState.hintHighlighted ? Theme.secondary : Theme.grey
                }
                Text {
                    text: list.screenState.hintMessage
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.bodySize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }
    // One of the three kinds of card, bound to the row's roles (DiscoveryCardModel).
    delegate: Loader {
        id: slot
        required property var model
        required property string kind
        width: ListView.view.width
        sourceComponent: kind === "quick" ? quickCard : kind === "single" ? deviceCard : hostCard

        Component {
            id: quickCard
            DiscoveryQuickCard {
                cardKey: slot.model.key
                serial: slot.model.serial
                name: slot.model.name
                firstLine: slot.model.firstLine
                configLine: slot.model.configLine
                onConnectRequested: list.screenState.connectArm(cardKey, serial)
                onConfigRequested: list.screenState.showDeviceConfig(cardKey, serial)
            }
        }
        Component {
            id: deviceCard
            DiscoveryDeviceCard {
                cardKey: slot.model.key
                serial: slot.model.serial
                name: slot.model.name
                favorite: slot.model.favorite
                serialLine: slot.model.serialLine
                showHostLine: slot.model.showHostLine
                hostLine: slot.model.hostLine
                ipSummary: slot.model.ipSummary
                firmwareSummary: slot.model.firmwareSummary
                configLine: slot.model.configLine
                highlighted: slot.model.highlighted
                otaCapable: slot.model.otaCapable
                upgrading: slot.model.upgrading
                firmwareLabel: slot.model.firmwareLabel
                onConnectRequested: list.screenState.connectArm(cardKey, serial)
                onConfigRequested: list.screenState.showDeviceConfig(cardKey, serial)
                onRenameRequested: list.screenState.renameArm(cardKey, serial)
                onFavoriteToggled: list.screenState.toggleFavorite(serial)
                onFirmwareRequested: list.screenState.startFirmwareUpgrade(cardKey)
            }
        }
        Component {
            id: hostCard
            DiscoveryHostCard {
                cardKey: slot.model.key
                hostName: slot.model.hostName
                countLine: slot.model.countLine
                ipSummary: slot.model.ipSummary
                firmwareSummary: slot.model.firmwareSummary
                highlighted: slot.model.highlighted
                otaCapable: slot.model.otaCapable
                upgrading: slot.model.upgrading
                firmwareLabel: slot.model.firmwareLabel
                serials: slot.model.serials
                expanded: slot.model.expanded
                onConnectRequested: serial => list.screenState.connectArm(cardKey, serial)
                onConfigRequested: serial => list.screenState.showDeviceConfig(cardKey, serial)
                onRenameRequested: serial => list.screenState.renameArm(cardKey, serial)
                onFavoriteToggled: serial => list.screenState.toggleFavorite(serial)
                onExpandToggled: list.screenState.cards.setExpanded(cardKey, !expanded)
                onFirmwareRequested: list.screenState.startFirmwareUpgrade(cardKey)
            }
        }
    }
}
