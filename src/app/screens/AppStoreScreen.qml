import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The task store: a notice that the remote store is still being built, the search row and the
// built-in programs as cards. Every decision lives in AppStoreScreenState.
FeaturePage {
    id: screen

    readonly property alias pageState: pageState

    title: "应用商城"

    AppStoreScreenState {
        id: pageState
        navigator: screen.navigator
    }

    ResponsiveHelper {
        id: responsive
        screenWidth: screen.width
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: responsive.pagePadding
        spacing: Theme.h(12)

        Rectangle {
            objectName: "storeNotice"
            Layout.fillWidth: true
            implicitHeight: noticeRow.implicitHeight + Theme.h(24)
            radius: Theme.cardRadius
            color: Qt.rgba(1, 193 / 255, 7 / 255, 0.08)
            border.color: "#FFC107"
            border.width: 1

            RowLayout {
                id: noticeRow
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.w(16) }
                spacing: Theme.w(12)
                MdiIcon { codePoint: 0xF1064; size: Theme.t(28); color: "#FFC107" }  // tools
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.h(4)
                    Text {
                        Layout.fillWidth: true
                        text: "远程商城正在开发中"
                        textFormat: Text.PlainText
                        color: Theme.white
                        font.pixelSize: Theme.titleMediumSize
                        font.bold: true
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "当前页面先提供本地精选任务，方便直接下载到积木编程。远程接口与服务层仍保留，后续可以继续接回联网商城。"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Qt.rgba(1, 1, 1, 0.7)
                        font.pixelSize: Theme.bodySize
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.w(12)
            TextField {
                id: searchField
                objectName: "storeSearch"
                Layout.fillWidth: true
                placeholderText: "搜索本地任务..."
                placeholderTextColor: Theme.grey
                color: Theme.white
                selectByMouse: true
                leftPadding: Theme.fieldPaddingH + Theme.t(28)
                rightPadding: Theme.fieldPaddingH
                topPadding: Theme.fieldPaddingV
                bottomPadding: Theme.fieldPaddingV
                onTextChanged: pageState.searchQuery = text
                background: Rectangle {
                    radius: Theme.fieldRadius
                    color: Theme.fieldFill
                    border.width: searchField.activeFocus ? Theme.fieldFocusBorderWidth : 0
                    border.color: Theme.fieldFocusBorder
                    MdiIcon {
                        anchors { left: parent.left; leftMargin: Theme.fieldPaddingH; verticalCenter: parent.verticalCenter }
                        codePoint: 0xF0349  // magnify
                        size: Theme.t(20)
                        color: Theme.grey
                    }
                }
            }
            PlainButton {
                objectName: "storeRemoteButton"
                text: "远程接口保留"
                enabled: false
                flat: true
                labelColor: Theme.grey
                leftPadding: Theme.w(16) + Theme.t(24)
                rightPadding: Theme.w(16)
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                background: Rectangle {
                    radius: Theme.buttonRadius
                    color: "transparent"
                    border.color: Theme.darkGrey
                    MdiIcon {
                        anchors { left: parent.left; leftMargin: Theme.w(12); verticalCenter: parent.verticalCenter }
                        codePoint: 0xF015F  // cloud
                        size: Theme.t(18)
                        color: Theme.darkGrey
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            EmptyState {
                objectName: "storeEmpty"
                anchors.fill: parent
                visible: pageState.cards.length === 0
                iconCode: 0xF18D2  // store-search
                headline: "没有匹配的本地任务"
            }

            GridView {
                id: grid
                objectName: "storeGrid"
                anchors.fill: parent
                visible: pageState.cards.length > 0
                clip: true
                readonly property real spacing: responsive.cardSpacing
                readonly property int columns: responsive.gridCrossAxisCount
                // Each cell carries the spacing on its right and below.
                cellWidth: (width + spacing) / columns
                cellHeight: (cellWidth - spacing) / 1.2 + spacing
                model: pageState.cards

                delegate: AppStoreCard {
                    required property var modelData
                    width: grid.cellWidth - grid.spacing
                    height: grid.cellHeight - grid.spacing
                    name: modelData.name
                    author: modelData.author
                    description: modelData.description
                    blockCount: modelData.blockCount
                    onTapped: pageState.openLocalTask(modelData.index)
                }
            }
        }
    }
}
