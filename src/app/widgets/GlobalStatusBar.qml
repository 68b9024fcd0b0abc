import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// One line of chips over the connected pages, with the red disconnect button at its end.
Rectangle {
    id: bar

    property AppNavigator navigator
    property string cameraMode: "auto_detect"
    property bool cameraPageShown: false
    property bool cameraAvailable: false
    property real windowWidth: width
    signal disconnectConfirmed()

    readonly property real innerWidth: width - 2 * Theme.w(12)
    readonly property bool stacked: barState.stackedLayout(innerWidth)

    color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.92)
    implicitHeight: layout.implicitHeight + Theme.h(16)

    GlobalStatusBarState {
        id: barState
        navigator: bar.navigator
        cameraMode: bar.cameraMode
        cameraPageShown: bar.cameraPageShown
        cameraAvailable: bar.cameraAvailable
        windowWidth: bar.windowWidth
        onDisconnectConfirmed: bar.disconnectConfirmed()
    }

    GridLayout {
        id: layout
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.w(12) }
        columns: bar.stacked ? 1 : 2
        rowSpacing: Theme.h(8)
        columnSpacing: Theme.w(12)

        Flickable {
            Layout.fillWidth: true
            Layout.preferredHeight: chips.implicitHeight
            contentWidth: chips.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Row {
                id: chips
                spacing: Theme.w(8)
                Chip {
                    objectName: "deviceChip"
                    icon: 0xF0B46
                    label: "设备"
                    value: barState.deviceValue
                    tint: "#18FFFF"
                    maxWidth: barState.deviceMaxWidth
                    tappable: barState.deviceTappable
                    onTapped: barState.showConnectedRobotInfoDialog()
                }
                Chip {
                    objectName: "connectionChip"
                    icon: 0xF0337
                    label: "连接"
                    value: barState.connectionText
                    tint: barState.connectionColor
                }
                Chip {
                    objectName: "networkChip"
                    icon: 0xF12AA
                    label: "网络"
                    value: barState.networkText
                    tint: barState.networkColor
                    tappable: barState.networkTappable
                    onTapped: barState.showLatencyInfoDialog()
                }
                Chip {
                    objectName: "speedChip"
                    icon: 0xF04C5
                    label: "速度"
                    value: barState.speedText
                    tint: barState.speedColor
                }
                Chip {
                    objectName: "cameraChip"
                    icon: barState.cameraCrossedOut ? 0xF0568 : 0xF0567
                    label: "画面"
                    value: barState.cameraText
                    tint: barState.cameraColor
                }
            }
        }

        Button {
            id: disconnectButton
            objectName: "disconnectButton"
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            implicitHeight: Theme.h(34)
            topInset: 0
            bottomInset: 0
            leftPadding: Theme.w(14)
            rightPadding: Theme.w(14)
            topPadding: 0
            bottomPadding: 0
            onClicked: barState.requestDisconnect()
            background: Rectangle {
                radius: Theme.r(10)
                color: disconnectButton.down ? "#C62828" : "#E53935"
            }
            contentItem: Row {
                spacing: Theme.w(6)
                MdiIcon { anchors.verticalCenter: parent.verticalCenter; codePoint: 0xF0425; size: Theme.t(16); color: Theme.white }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "断开"
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.t(14)
                    font.weight: Font.DemiBold
                }
            }
        }
    }
}
