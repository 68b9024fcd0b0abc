import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// One plug-in of the capability centre; the roles come from PluginCardModel.
Rectangle {
    id: card

    required property string pluginId
    required property string name
    required property string subtitle
    required property string categoryLabel
    required property color categoryColor
    required property string versionChip
    required property string installedChip
    required property string message
    required property string statusLabel
    required property color statusColor
    required property bool canInstall
    required property bool canStart
    required property bool canStop
    required property bool canUninstall
    required property bool canUpdate
    signal action(string name)

    objectName: "pluginCard_" + pluginId
    implicitHeight: column.implicitHeight + Theme.h(32)
    radius: Theme.cardRadius
    color: Theme.card
    border.color: Qt.rgba(categoryColor.r, categoryColor.g, categoryColor.b, 0.35)

    component MetaChip: Rectangle {
        property string text: ""
        property color tint: Theme.white
        implicitWidth: chipText.implicitWidth + Theme.w(20)
        implicitHeight: Theme.h(28)
        radius: height / 2
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.14)
        Text {
            id: chipText
            anchors.centerIn: parent
            text: parent.text
            textFormat: Text.PlainText
            color: parent.tint
            font.pixelSize: Theme.smallSize
        }
    }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(16) }
        spacing: Theme.h(10)

        RowLayout {
            spacing: Theme.w(12)
            Rectangle {
                implicitWidth: Theme.w(44)
                implicitHeight: Theme.w(44)
                radius: Theme.r(10)
                color: Qt.rgba(card.categoryColor.r, card.categoryColor.g, card.categoryColor.b, 0.16)
                MdiIcon { anchors.centerIn: parent; codePoint: 0xF01A7; size: Theme.t(24); color: card.categoryColor }  // cube-outline
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.h(2)
                Text {
                    Layout.fillWidth: true
                    text: card.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.white
                    font.pixelSize: Theme.titleMediumSize
                    font.weight: Font.Bold
                }
                Text {
                    Layout.fillWidth: true
                    text: card.subtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Qt.rgba(1, 1, 1, 0.7)
                    font.pixelSize: Theme.bodySize
                }
            }
            Rectangle {
                objectName: "statusBadge"
                implicitWidth: badgeText.implicitWidth + Theme.w(20)
                implicitHeight: Theme.h(28)
                radius: height / 2
                color: Qt.rgba(card.statusColor.r, card.statusColor.g, card.statusColor.b, 0.16)
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: card.statusLabel
                    textFormat: Text.PlainText
                    color: card.statusColor
                    font.pixelSize: Theme.smallSize
                    font.weight: Font.DemiBold
                }
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: Theme.w(8)
            MetaChip { text: card.categoryLabel; tint: card.categoryColor }
            MetaChip { text: card.versionChip; tint: Qt.rgba(1, 1, 1, 0.7) }
            MetaChip { visible: card.installedChip !== ""; text: card.installedChip; tint: "#69F0AE" }
        }

        Text {
            objectName: "cardMessage"
            Layout.fillWidth: true
            visible: card.message !== ""
            text: card.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#FFAB40"
            font.pixelSize: Theme.bodySize
        }

        Flow {
            Layout.fillWidth: true
            spacing: Theme.w(8)
            TonalButton {
                objectName: "installButton"
                filled: true
                text: "安装"
                iconCode: 0xF01DA  // download
                enabled: card.canInstall
                onClicked: card.action("install")
            }
            TonalButton {
                objectName: "startButton"
                text: "启动"
                iconCode: 0xF040A  // play
                enabled: card.canStart
                onClicked: card.action("start")
            }
            TonalButton {
                objectName: "stopButton"
                text: "停止"
                iconCode: 0xF04DB  // stop
                enabled: card.canStop
                onClicked: card.action("stop")
            }
            TonalButton {
                objectName: "restartButton"
                text: "重启"
                iconCode: 0xF0450  // refresh
                enabled: card.canStart
                onClicked: card.action("restart")
            }
            TonalButton {
                objectName: "updateButton"
                text: "更新"
                iconCode: 0xF1464  // download-circle
                enabled: card.canUpdate
                onClicked: card.action("update")
            }
            TonalButton {
                objectName: "uninstallButton"
                text: "卸载"
                iconCode: 0xF01B4  // delete
                enabled: card.canUninstall
                onClicked: card.action("uninstall")
            }
            TonalButton {
                objectName: "rollbackButton"
                text: "回滚"
                iconCode: 0xF02DA  // history
                enabled: card.canUninstall
                onClicked: card.action("rollback")
            }
        }
    }
}
