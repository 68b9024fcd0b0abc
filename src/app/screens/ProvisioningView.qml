import QtQuick
import QtQuick.Layouts
import Quillmoor

// The first-provisioning view of the connection page: the Bluetooth scan and the devices
// found, each with its "连接 Wi-Fi".
Item {
    id: view

    required property ProvisioningViewState provisioning

    signal rescanRequested()

    EmptyState {
        anchors.fill: parent
        visible: view.provisioning.isBleScanning
        busy: true
        headline: "正在查找可配网设备..."
        message: "请保持设备开机，并让它处于可配网状态"
    }
    EmptyState {
        anchors.fill: parent
        visible: !view.provisioning.isBleScanning && view.provisioning.bleDevices.length === 0
        iconCode: 0xF00AF
        headline: "没有发现可配网设备"
        message: "请确认设备已开机，并进入配网状态后再重试"
        TonalButton {
            text: "重新扫描"
            iconCode: 0xF0450
            onClicked: view.rescanRequested()
        }
    }
    ListView {
        anchors.fill: parent
        visible: !view.provisioning.isBleScanning && view.provisioning.bleDevices.length > 0
        clip: true
        spacing: Theme.h(8)
        model: view.provisioning.bleDevices
        delegate: Rectangle {
            id: device
            required property var modelData
            required property int index
            width: ListView.view.width
            height: Theme.h(64)
            radius: Theme.r(12)
            color: Theme.card
            TapHandler { onTapped: view.provisioning.provisionDevice(device.index) }
            RowLayout {
                anchors { fill: parent; margins: Theme.w(12) }
                spacing: Theme.w(12)
                MdiIcon { codePoint: 0xF061A; size: Theme.t(24); color: Theme.primary }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: device.modelData.title
                        textFormat: Text.PlainText
                        color: Theme.white
                        font.pixelSize: Theme.bodySize
                        font.bold: true
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    DiscoveryInfoLine { text: device.modelData.subtitle }
                }
                TonalButton {
                    text: "连接 Wi-Fi"
                    onClicked: view.provisioning.provisionDevice(device.index)
                }
            }
        }
    }
}
