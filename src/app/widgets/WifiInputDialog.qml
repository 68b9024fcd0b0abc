import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// Network name and password for a new arm. The fields live in the provisioning view state, so
// a second attempt starts with the texts of the first. Closes with {ssid, password} or nothing.
Dialog {
    id: dialog

    property var handle
    property ProvisioningViewState provisioning

    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    background: DialogSurface { popup: dialog }
    Overlay.modal: DialogScrim {}
    width: Theme.w(420) + leftPadding + rightPadding

    header: RowLayout {
        Label {
            text: "Wi-Fi 配置"
            textFormat: Text.PlainText
            font.pixelSize: Theme.titleMediumSize
            font.bold: true
            Layout.fillWidth: true
            Layout.margins: Theme.w(16)
        }
        ToolButton {
            id: scanButton
            enabled: !dialog.provisioning.isWifiScanning
            PlainToolTip { visible: scanButton.hovered; text: "扫描网络" }
            contentItem: Item {
                implicitWidth: Theme.w(24)
                implicitHeight: Theme.w(24)
                BusyIndicator { anchors.fill: parent; running: dialog.provisioning.isWifiScanning; visible: running }
                MdiIcon {
                    anchors.centerIn: parent
                    visible: !dialog.provisioning.isWifiScanning
                    codePoint: 0xF0450
                    size: Theme.t(20)
                    color: Theme.grey
                }
            }
            onClicked: dialog.provisioning.scanWifiNetworks()
        }
    }

    ColumnLayout {
        width: Theme.w(420)
        spacing: Theme.h(8)
        RowLayout {
            MdiIcon { codePoint: 0xF05A9; size: Theme.t(20); color: Theme.grey }
            TextField {
                id: ssidField
                placeholderText: "WiFi 名称 (SSID)"
                text: dialog.provisioning.wifiSsid
                onTextEdited: dialog.provisioning.wifiSsid = text
                Layout.fillWidth: true
            }
        }
        TextField {
            id: passwordField
            placeholderText: "密码"
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            text: dialog.provisioning.wifiPassword
            onTextEdited: dialog.provisioning.wifiPassword = text
            Layout.fillWidth: true
        }
    }

    footer: RowLayout {
        spacing: Theme.w(8)
        Item { Layout.fillWidth: true }
        PlainButton { text: "取消"; flat: true; onClicked: dialog.handle.close() }
        PlainButton {
            text: "确认"
            highlighted: true
            onClicked: {
                const ssid = ssidField.text.trim()
                if (ssid.length === 0)
                    return
                dialog.handle.close({ ssid: ssid, password: passwordField.text.trim() })
            }
        }
        Item { implicitWidth: Theme.w(8) }
    }
}
