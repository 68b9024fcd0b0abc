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

                // The provisioning view and the card list are loaded by file when first
                // chosen: naming their types here would compile them, and every card kind,
                // before the first frame.
                Loader {
                    id: flowView
                    objectName: "flowView"
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    readonly property string view: screenState.currentView === "provisioning" ? "provisioning"
                                                   : screenState.cards.count === 0 ? "empty" : "cards"

                    function showView() {
                        if (view === "provisioning")
                            setSource("ProvisioningView.qml", { provisioning: screenState.provisioning })
                        else if (view === "cards")
                            setSource("DiscoveryCardList.qml", { screenState: screenState })
                        else
                            sourceComponent = mdnsEmpty
                    }

                    onViewChanged: showView()
                    Component.onCompleted: showView()

                    Connections {
                        target: flowView.view === "provisioning" ? flowView.item : null
                        ignoreUnknownSignals: true
                        function onRescanRequested() { screenState.refreshDiscovery() }
                    }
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
}
