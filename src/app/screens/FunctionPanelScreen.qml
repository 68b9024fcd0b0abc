import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The function centre: app bar, the not-connected banner and the grid of feature cards.
Item {
    id: screen

    property AppNavigator navigator

    FunctionPanelScreenState {
        id: panel
        navigator: screen.navigator
    }

    ResponsiveHelper {
        id: responsive
        screenWidth: screen.width
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // App bar
        Item {
            objectName: "functionAppBar"
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.appBarHeight

            ToolButton {
                id: appStoreButton
                objectName: "appStoreButton"
                anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                PlainToolTip { visible: appStoreButton.hovered; text: "应用商城" }
                contentItem: MdiIcon { codePoint: 0xF04DC; size: 24 }
                onClicked: panel.openAppStore()
            }
            Text {
                anchors.centerIn: parent
                text: "功能中心"
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.t(responsive.titleLargeSize)
                font.bold: true
            }
            ToolButton {
                id: pluginCenterButton
                objectName: "pluginCenterButton"
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                PlainToolTip { visible: pluginCenterButton.hovered; text: "能力中心" }
                contentItem: MdiIcon { codePoint: 0xF03D7; size: 24 }
                onClicked: panel.openPluginCenter()
            }
        }

        Rectangle {
            objectName: "notConnectedBanner"
            visible: !panel.connected
            Layout.fillWidth: true
            Layout.preferredHeight: bannerText.implicitHeight + 20
            color: Qt.rgba(244 / 255, 67 / 255, 54 / 255, 0.18)
            Text {
                id: bannerText
                anchors.centerIn: parent
                text: "未连接机械臂，无法使用功能"
                textFormat: Text.PlainText
                color: "#FF8A80"
                font.pixelSize: Theme.t(responsive.bodySize)
            }
        }

        GridView {
            id: grid
            objectName: "featureGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            readonly property real padding: responsive.pagePadding
            readonly property real spacing: responsive.cardSpacing
            readonly property int columns: responsive.gridCrossAxisCount
            leftMargin: padding
            // Each cell carries the spacing on its right: the last column's spacing replaces part of the padding.
            rightMargin: padding - spacing
            topMargin: padding
            bottomMargin: padding + 80
            cellWidth: (width - 2 * padding + spacing) / columns
            cellHeight: panel.cardHeight(responsive.deviceType) + spacing
            model: panel.cards

            delegate: Item {
                id: cell
                required property int index
                required property var modelData
                width: grid.cellWidth
                height: grid.cellHeight

                Rectangle {
                    id: card
                    objectName: "featureCard_" + cell.index
                    anchors { fill: parent; rightMargin: grid.spacing; bottomMargin: grid.spacing }
                    radius: Theme.cardRadius
                    color: Theme.card
                    border.color: Qt.rgba(1, 1, 1, 0.06)
                    readonly property bool on: cell.modelData.enabledLook

                    // The disabled look does not block taps.
                    TapHandler { onTapped: panel.tapCard(cell.index) }

                    ColumnLayout {
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
                        spacing: 6

                        MdiIcon {
                            Layout.alignment: Qt.AlignHCenter
                            codePoint: cell.modelData.icon
                            size: Theme.t(Theme.pick(32, 38, 42))
                            color: card.on ? cell.modelData.color : "#9E9E9E"
                        }
                        Text {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: cell.modelData.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: card.on ? Theme.white : "#757575"
                            font.pixelSize: Theme.t(Theme.pick(14, 15, 16))
                            font.bold: true
                        }
                        Text {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: cell.modelData.line
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                            maximumLineCount: 2
                            color: Qt.rgba(1, 1, 1, 0.6)
                            font.pixelSize: Theme.t(Theme.pick(10, 11, 12))
                        }
                        Rectangle {
                            visible: cell.modelData.hasPlugin
                            Layout.alignment: Qt.AlignHCenter
                            implicitWidth: chipText.implicitWidth + 16
                            implicitHeight: chipText.implicitHeight + 6
                            radius: height / 2
                            color: "transparent"
                            border.color: cell.modelData.hasPlugin ? cell.modelData.pluginColor : "transparent"
                            Text {
                                id: chipText
                                anchors.centerIn: parent
                                text: cell.modelData.hasPlugin ? cell.modelData.pluginChip : ""
                                textFormat: Text.PlainText
                                color: cell.modelData.hasPlugin ? cell.modelData.pluginColor : Theme.white
                                font.pixelSize: Theme.t(Theme.pick(9, 10, 10))
                            }
                        }
                        MdiIcon {
                            visible: !card.on
                            Layout.alignment: Qt.AlignHCenter
                            codePoint: 0xF033E  // lock
                            size: Theme.t(Theme.pick(12, 14, 16))
                            color: "#9E9E9E"
                        }
                    }
                }
            }
        }
    }
}
