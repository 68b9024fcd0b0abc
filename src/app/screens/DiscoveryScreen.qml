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

    component InfoLine: Text {
        color: Theme.grey
        font.pixelSize: Theme.smallSize
        textFormat: Text.PlainText
        elide: Text.ElideRight
        Layout.fillWidth: true
    }

    component SerialActions: Row {
        id: actions
        property var entry
        property string cardKey
        spacing: 0
        IconAction {
            iconCode: actions.entry.favorite ? 0xF04CE : 0xF04D2
            iconColor: actions.entry.favorite ? "#FFC107" : Theme.grey
            tip: actions.entry.favorite ? "取消常用" : "设为常用"
            onClicked: screenState.toggleFavorite(actions.entry.serial)
        }
        IconAction {
            iconCode: 0xF062E
            tip: "设备配置"
            onClicked: screenState.showDeviceConfig(actions.cardKey, actions.entry.serial)
        }
        IconAction {
            iconCode: 0xF03EB
            tip: "命名"
            onClicked: screenState.renameArm(actions.cardKey, actions.entry.serial)
        }
    }

    // Drawn until the firmware upgrade flow is wired.
    component FirmwareButton: TonalButton {
        property var card
        text: card.upgrading ? "升级中" : card.firmwareLabel
        iconCode: 0xF0552
        tint: card.otaCapable ? Theme.primary : Theme.grey
        enabled: false
    }

    // The three kinds of card; `card` is the model row (see DiscoveryScreenState::rebuildCards).
    component DiscoveryCard: Rectangle {
        id: cardRoot
        required property var card
        required property string key
        required property bool expanded
        readonly property string kind: card.kind
        objectName: "card_" + key
        implicitHeight: body.implicitHeight + Theme.h(28)
        radius: Theme.r(16)
        color: Theme.card
        border.width: card.highlighted ? 1.5 : 0
        border.color: Theme.secondary

        ColumnLayout {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(14) }
            spacing: Theme.h(8)

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.w(12)

                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    width: Theme.w(44)
                    height: width
                    radius: cardRoot.kind === "quick" ? Theme.r(10) : width / 2
                    color: cardRoot.kind === "quick" ? Qt.rgba(1, 0.76, 0.03, 0.2) : Qt.rgba(0, 0.74, 0.83, 0.18)
                    MdiIcon {
                        anchors.centerIn: parent
                        codePoint: cardRoot.kind === "quick" ? 0xF02DA : cardRoot.kind === "single" ? 0xF0B46 : 0xF035B
                        size: Theme.t(24)
                        color: cardRoot.kind === "quick" ? "#FFC107" : Theme.primary
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.h(3)
                    Row {
                        spacing: Theme.w(6)
                        Layout.fillWidth: true
                        Text {
                            objectName: "cardTitle"
                            text: cardRoot.kind === "host" ? cardRoot.card.hostName : cardRoot.card.name
                            textFormat: Text.PlainText
                            color: Theme.white
                            font.pixelSize: Theme.titleMediumSize
                            font.bold: true
                        }
                        MdiIcon {
                            visible: cardRoot.kind === "single" && cardRoot.card.favorite
                            codePoint: 0xF04CE
                            size: Theme.t(18)
                            color: "#FFC107"
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    InfoLine {
                        visible: cardRoot.kind === "quick"
                        text: cardRoot.card.firstLine || ""
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                    }
                    Text {
                        visible: cardRoot.kind === "single"
                        text: cardRoot.card.serialLine || ""
                        textFormat: Text.PlainText
                        color: "#E0E0E0"
                        font.pixelSize: Theme.bodySize
                    }
                    Text {
                        visible: cardRoot.kind === "host"
                        text: cardRoot.card.countLine || ""
                        textFormat: Text.PlainText
                        color: "#E0E0E0"
                        font.pixelSize: Theme.bodySize
                    }
                    InfoLine { visible: cardRoot.kind === "single" && cardRoot.card.showHostLine; text: cardRoot.card.hostLine || "" }
                    InfoLine { visible: cardRoot.kind !== "quick"; text: cardRoot.card.ipSummary || "" }
                    InfoLine { visible: cardRoot.kind !== "quick"; text: cardRoot.card.firmwareSummary || "" }
                    InfoLine { visible: cardRoot.kind !== "host"; text: cardRoot.card.configLine || "" }
                    Rectangle {
                        visible: cardRoot.kind === "single" && cardRoot.card.highlighted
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

                // Right column
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    spacing: Theme.h(6)
                    SerialActions {
                        visible: cardRoot.kind === "single"
                        entry: cardRoot.card
                        cardKey: cardRoot.key
                        Layout.alignment: Qt.AlignRight
                    }
                    PlainButton {
                        visible: cardRoot.kind === "single"
                        objectName: "connectButton"
                        text: "连接机械臂"
                        highlighted: true
                        Material.accent: Theme.primary
                        Layout.alignment: Qt.AlignRight
                        onClicked: screenState.connectArm(cardRoot.key, cardRoot.card.serial)
                    }
                    FirmwareButton {
                        card: cardRoot.card
                        visible: cardRoot.kind !== "quick"
                        Layout.alignment: Qt.AlignRight
                    }
                    PlainButton {
                        visible: cardRoot.kind === "quick"
                        flat: true
                        text: "设备配置"
                        Material.foreground: Theme.primary
                        onClicked: screenState.showDeviceConfig(cardRoot.key, cardRoot.card.serial)
                    }
                    TonalButton {
                        visible: cardRoot.kind === "quick"
                        objectName: "quickConnectButton"
                        text: "连接"
                        Layout.alignment: Qt.AlignRight
                        onClicked: screenState.connectArm(cardRoot.key, cardRoot.card.serial)
                    }
                }
            }

            // Host card: expand to the serial rows.
            PlainButton {
                visible: cardRoot.kind === "host" && (cardRoot.card.serials || []).length > 0
                flat: true
                text: cardRoot.expanded ? "收起" : "展开机械臂列表"
                Material.foreground: Theme.grey
                onClicked: screenState.cards.setExpanded(cardRoot.key, !cardRoot.expanded)
            }
            Repeater {
                model: cardRoot.kind === "host" && cardRoot.expanded ? cardRoot.card.serials : []
                delegate: Rectangle {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.w(24)
                    implicitHeight: rowLayout.implicitHeight + Theme.h(16)
                    radius: Theme.r(10)
                    color: Qt.rgba(1, 1, 1, 0.04)
                    TapHandler { onTapped: screenState.connectArm(cardRoot.key, modelData.serial) }
                    RowLayout {
                        id: rowLayout
                        anchors { fill: parent; margins: Theme.w(8) }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: modelData.name
                                textFormat: Text.PlainText
                                color: Theme.white
                                font.pixelSize: Theme.bodySize
                                font.bold: true
                            }
                            InfoLine { text: modelData.serialLine }
                            InfoLine { text: modelData.configLine }
                        }
                        SerialActions { entry: modelData; cardKey: cardRoot.key }
                        TonalButton {
                            text: "连接"
                            onClicked: screenState.connectArm(cardRoot.key, modelData.serial)
                        }
                    }
                }
            }
        }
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
                            codePoint: modelData.icon
                            size: Theme.t(20)
                            color: marked ? Theme.primary : Theme.grey
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: modelData.label
                            textFormat: Text.PlainText
                            color: marked ? Theme.white : Theme.grey
                            font.pixelSize: Theme.bodySize
                            font.bold: marked
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    TapHandler { onTapped: screenState.activateView(modelData.view) }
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
            delegate: DiscoveryCard {
                width: ListView.view.width
            }
        }
    }

    Component {
        id: bleView
        Item {
            EmptyState {
                anchors.fill: parent
                visible: screenState.isBleScanning
                busy: true
                headline: "正在查找可配网设备..."
                message: "请保持设备开机，并让它处于可配网状态"
            }
            EmptyState {
                anchors.fill: parent
                visible: !screenState.isBleScanning && screenState.bleDevices.length === 0
                iconCode: 0xF00AF
                headline: "没有发现可配网设备"
                message: "请确认设备已开机，并进入配网状态后再重试"
                TonalButton {
                    text: "重新扫描"
                    iconCode: 0xF0450
                    onClicked: screenState.refreshDiscovery()
                }
            }
            ListView {
                anchors.fill: parent
                visible: !screenState.isBleScanning && screenState.bleDevices.length > 0
                clip: true
                spacing: Theme.h(8)
                model: screenState.bleDevices
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    width: ListView.view.width
                    height: Theme.h(64)
                    radius: Theme.r(12)
                    color: Theme.card
                    TapHandler { onTapped: screenState.provisionDevice(index) }
                    RowLayout {
                        anchors { fill: parent; margins: Theme.w(12) }
                        spacing: Theme.w(12)
                        MdiIcon { codePoint: 0xF061A; size: Theme.t(24); color: Theme.primary }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: modelData.title
                                textFormat: Text.PlainText
                                color: Theme.white
                                font.pixelSize: Theme.bodySize
                                font.bold: true
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            InfoLine { text: modelData.subtitle }
                        }
                        TonalButton {
                            text: "连接 Wi-Fi"
                            onClicked: screenState.provisionDevice(index)
                        }
                    }
                }
            }
        }
    }
}
