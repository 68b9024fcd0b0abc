import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The capability centre: a header card, then one card per plug-in with its chips, status and
// the seven operations. Every decision lives in WorkstationPluginCenterScreenState.
FeaturePage {
    id: screen

    readonly property alias pageState: pageState

    title: "能力中心"

    WorkstationPluginCenterScreenState {
        id: pageState
    }

    ResponsiveHelper {
        id: responsive
        screenWidth: screen.width
    }

    actions: [
        IconAction {
            objectName: "pluginRefresh"
            iconCode: 0xF0450  // refresh
            iconColor: Theme.white
            tip: "刷新"
            onClicked: pageState.refresh()
        }
    ]

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.gradientTop }
            GradientStop { position: 1; color: Theme.gradientBottom }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: responsive.pagePadding
            spacing: Theme.h(12)

            Rectangle {
                objectName: "pluginHeader"
                Layout.fillWidth: true
                implicitHeight: headerColumn.implicitHeight + Theme.h(32)
                radius: Theme.cardRadius
                color: Theme.card

                ColumnLayout {
                    id: headerColumn
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(16) }
                    spacing: Theme.h(8)
                    RowLayout {
                        spacing: Theme.w(10)
                        MdiIcon { codePoint: 0xF03D7; size: Theme.t(24); color: Theme.primary }  // package-variant-closed
                        Text {
                            Layout.fillWidth: true
                            text: "可选功能"
                            textFormat: Text.PlainText
                            color: Theme.white
                            font.pixelSize: Theme.titleMediumSize
                            font.weight: Font.DemiBold
                        }
                        BusyIndicator {
                            objectName: "headerSpinner"
                            visible: pageState.isLoading
                            running: visible
                            implicitWidth: Theme.w(24)
                            implicitHeight: Theme.w(24)
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "在这里安装和管理可选功能。安装完成后，即可在对应页面直接使用。"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Qt.rgba(1, 1, 1, 0.7)
                        font.pixelSize: Theme.bodySize
                    }
                    Text {
                        objectName: "headerError"
                        Layout.fillWidth: true
                        visible: pageState.errorMessage !== ""
                        text: pageState.errorMessage
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: "#FFAB40"
                        font.pixelSize: Theme.bodySize
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                BusyIndicator {
                    objectName: "listSpinner"
                    anchors.centerIn: parent
                    visible: pageState.showListSpinner
                    running: visible
                }

                ListView {
                    id: list
                    objectName: "pluginList"
                    anchors.fill: parent
                    visible: !pageState.showListSpinner
                    clip: true
                    spacing: Theme.h(12)
                    model: pageState.cards
                    delegate: PluginCard {
                        width: ListView.view.width
                        onAction: (name) => {
                            switch (name) {
                            case "install": pageState.install(pluginId); break
                            case "start": pageState.start(pluginId); break
                            case "stop": pageState.stop(pluginId); break
                            case "restart": pageState.restart(pluginId); break
                            case "update": pageState.update(pluginId); break
                            case "uninstall": pageState.uninstall(pluginId); break
                            case "rollback": pageState.rollback(pluginId); break
                            }
                        }
                    }
                }
            }
        }
    }
}
