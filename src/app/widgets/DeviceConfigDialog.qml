import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// An arm's settings on this computer; the working copy and the zero tools live in
// DeviceConfigDialogState. A tap outside closes it without saving.
Dialog {
    id: dialog

    property var handle
    property DeviceConfigDialogState dialogState

    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    background: DialogSurface { popup: dialog }
    Overlay.modal: DialogScrim {}
    // The title holds the arm's announced name: plain text.
    header: Label {
        text: dialog.dialogState ? dialog.dialogState.title : ""
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: Theme.titleMediumSize
        font.bold: true
        padding: Theme.w(20)
        bottomPadding: 0
    }
    width: Theme.w(480) + leftPadding + rightPadding
    height: Math.min(implicitHeight, parent ? parent.height - Theme.h(40) : implicitHeight)

    ScrollView {
        id: scroll
        objectName: "configScroll"
        anchors.fill: parent
        // The bar stands at the view's right edge: the content ends where it begins.
        rightPadding: ScrollBar.vertical.width
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: Theme.h(10)

            PlainSwitch {
                objectName: "gripperSwitch"
                text: "启用夹爪"
                checked: dialog.dialogState.gripperEnabled
                onToggled: dialog.dialogState.gripperEnabled = checked
            }
            GripperDeviceConfigSection {
                visible: dialog.dialogState.gripperEnabled
                Layout.fillWidth: true
                model: dialog.dialogState.gripperModel
                feedforwardKp: dialog.dialogState.feedforwardKp
                onModelPicked: m => dialog.dialogState.gripperModel = m
                onFeedforwardKpMoved: kp => dialog.dialogState.feedforwardKp = kp
            }

            Label { text: "末端相机"; textFormat: Text.PlainText; font.bold: true }
            PlainComboBox {
                Layout.fillWidth: true
                model: ["自动检测", "已连接相机", "未连接相机"]
                currentIndex: dialog.dialogState.cameraMode
                onActivated: index => dialog.dialogState.cameraMode = index
            }
            Label {
                text: "可手动指定“已连接 / 未连接”，也可以让系统在进入视觉功能时自动检测。"
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.smallSize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            PlainSwitch {
                objectName: "developerSwitch"
                text: "开发者模式"
                checked: dialog.dialogState.developerMode
                onToggled: dialog.dialogState.developerMode = checked
            }
            Label {
                text: "仅在当前电脑显示零点设置等高风险工具，不会写入设备端配置。"
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.smallSize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            // Zero-point panel
            ColumnLayout {
                visible: dialog.dialogState.developerMode
                Layout.fillWidth: true
                spacing: Theme.h(6)
                RowLayout {
                    MdiIcon { codePoint: 0xF0026; size: Theme.t(20); color: "#FF9800" }
                    Label { text: "零点设置"; textFormat: Text.PlainText; font.bold: true }
                }
                Label {
                    text: dialog.dialogState.zeroHint
                    textFormat: Text.PlainText
                    color: Theme.grey
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.w(8)
                    Repeater {
                        model: dialog.dialogState.zeroLabels
                        delegate: PlainButton {
                            required property string modelData
                            required property int index
                            text: modelData
                            enabled: dialog.dialogState.zeroAvailable
                            onClicked: dialog.dialogState.runZeroTool(index)
                        }
                    }
                }
            }
        }
    }

    footer: RowLayout {
        spacing: Theme.w(8)
        Item { Layout.fillWidth: true }
        PlainButton { text: "取消"; flat: true; onClicked: dialog.dialogState.cancel() }
        PlainButton { objectName: "configSave"; text: "保存"; highlighted: true; onClicked: dialog.dialogState.save() }
        Item { implicitWidth: Theme.w(8) }
    }
}
