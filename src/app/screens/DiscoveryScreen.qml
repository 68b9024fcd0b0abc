import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmoor

// The connection tab: search and connect, or first provisioning over Bluetooth. Every
// decision lives in DiscoveryScreenState.
Item {
    id: page

    property alias navigator: screenState.navigator
    readonly property alias screenState: screenState
    signal connected()

    function refreshDiscovery() { screenState.refreshDiscovery() }

    DiscoveryScreenState {
        id: screenState
        objectName: "discoveryScreenState"
        onConnected: page.connected()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.w(16)
        anchors.bottomMargin: 64 + Theme.h(8)
        spacing: Theme.h(12)

        // Top bar
        Text {
            text: "连接机械臂"
            textFormat: Text.PlainText
            color: Theme.white
            font.pixelSize: Theme.titleLargeSize
            font.bold: true
        }
        Text {
            text: "已联网设备直接搜索，新设备先配网"
            textFormat: Text.PlainText
            color: Theme.grey
            font.pixelSize: Theme.bodySize
        }

        // Task switcher
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.w(12)
            Repeater {
                model: [
                    { label: "搜索并连接", icon: 0xF0437, view: "searching" },
                    { label: "首次配网", icon: 0xF16BF, view: "provisioning" }
                ]
                delegate: Rectangle {
                    id: toggle
                    required property var modelData
                    readonly property bool marked: screenState.currentView === modelData.view
                    objectName: "toggle_" + modelData.view
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: Theme.h(48)
                    radius: Theme.r(14)
                    color: marked ? Qt.rgba(0, 0.74, 0.83, 0.18) : Qt.rgba(1, 1, 1, 0.04)
                    border.color: marked ? Qt.rgba(0, 0.74, 0.83, 0.5) : Qt.rgba(1, 1, 1, 0.08)
                    Row {
                        anchors.centerIn: parent
                        spacing: Theme.w(8)
                        MdiIcon {
                            codePoint: toggle.modelData.icon
                            size: Theme.t(20)
                            color: toggle.marked ? Theme.primary : Theme.grey
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: toggle.modelData.label
                            textFormat: Text.PlainText
                            color: toggle.marked ? Theme.white : Theme.grey
                            font.pixelSize: Theme.bodySize
                            font.bold: toggle.marked
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    TapHandler { onTapped: screenState.activateView(toggle.modelData.view) }
                }
            }
        }

        // Flow section
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: Theme.r(20)
            color: Qt.rgba(1, 1, 1, 0.03)
            border.color: Qt.rgba(1, 1, 1, 0.08)

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: Theme.w(16)
                spacing: Theme.h(12)

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.w(8)
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.h(4)
                        Text {
                            objectName: "flowTitle"
                            text: screenState.flowTitle
                            textFormat: Text.PlainText
                            color: Theme.white
                            font.pixelSize: Theme.titleMediumSize
                            font.bold: true
                        }
                        Text {
                            text: screenState.flowDescription
                            textFormat: Text.PlainText
                            color: Theme.grey
                            font.pixelSize: Theme.smallSize
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    PlainButton {
                        flat: true
                        text: screenState.switchLabel
                        icon.source: ""
                        font.pixelSize: Theme.bodySize
                        Material.foreground: Theme.primary
                        onClicked: screenState.switchView()
                    }
                    TonalButton {
                        objectName: "flowRefresh"
                        text: screenState.refreshLabel
                        iconCode: 0xF0450
                        onClicked: screenState.refreshDiscovery()
                    }
                }

                Loader {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    sourceComponent: screenState.currentView === "provisioning" ? bleView
                                     : screenState.cards.count === 0 ? mdnsEmpty : mdnsList
                }
            }
        }
    }

    Component {
        id: mdnsEmpty
        EmptyState {
            busy: screenState.isSearching
            iconCode: 0xF092B
            headline: screenState.emptyHeadline
            message: screenState.emptyText
            TonalButton {
                visible: !screenState.isSearching
                text: "重新搜索"
                iconCode: 0xF0450
                onClicked: screenState.refreshDiscovery()
            }
            PlainButton {
                visible: !screenState.isSearching
                flat: true
                text: "新设备先去配网"
                Material.foreground: Theme.primary
                onClicked: screenState.activateView("provisioning")
            }
        }
    }

    Component {
        id: mdnsList
        ListView {
            objectName: "cardList"
            clip: true
            spacing: Theme.h(12)
            model: screenState.cards
            header: Item {
                width: ListView.view ? ListView.view.width : 0
                height: screenState.hintMessage.length > 0 ? banner.height + Theme.h(12) : 0
                visible: screenState.hintMessage.length > 0
                Rectangle {
                    id: banner
                    width: parent.width
                    height: bannerRow.implicitHeight + Theme.h(20)
                    radius: Theme.r(12)
                    color: screenState.hintHighlighted ? Qt.rgba(0, 0.74, 0.83, 0.15) : Qt.rgba(1, 1, 1, 0.05)
                    border.color: screenState.hintHighlighted ? Theme.secondary : "transparent"
                    RowLayout {
                        id: bannerRow
                        anchors { fill: parent; margins: Theme.w(10) }
                        MdiIcon {
                            codePoint: screenState.hintHighlighted ? 0xF05E0 : 0xF02FC
                            size: Theme.t(20)
                            color: screenState.hintHighlighted ? Theme.secondary : Theme.grey
                        }
                        Text {
                            text: screenState.hintMessage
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
                        onConnectRequested: screenState.connectArm(cardKey, serial)
                        onConfigRequested: screenState.showDeviceConfig(cardKey, serial)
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
                        onConnectRequested: screenState.connectArm(cardKey, serial)
                        onConfigRequested: screenState.showDeviceConfig(cardKey, serial)
                        onRenameRequested: screenState.renameArm(cardKey, serial)
                        onFavoriteToggled: screenState.toggleFavorite(serial)
                        onFirmwareRequested: screenState.startFirmwareUpgrade(cardKey)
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
                        onConnectRequested: serial => screenState.connectArm(cardKey, serial)
                        onConfigRequested: serial => screenState.showDeviceConfig(cardKey, serial)
                        onRenameRequested: serial => screenState.renameArm(cardKey, serial)
                        onFavoriteToggled: serial => screenState.toggleFavorite(serial)
                        onExpandToggled: screenState.cards.setExpanded(cardKey, !expanded)
                        onFirmwareRequested: screenState.startFirmwareUpgrade(cardKey)
                    }
                }
            }
        }
    }

    Component {
        id: bleView
        ProvisioningView {
            provisioning: screenState.provisioning
            onRescanRequested: screenState.refreshDiscovery()
        }
    }
}
