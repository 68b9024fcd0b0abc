import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The card "末端画面" of the hand-eye page: the calibration runtime's own frame with a
// display-only brightness, the operator's hint and the live detection figures.
Rectangle {
    id: workspace

    required property HandEyeCalibrationScreenState pageState

    implicitHeight: column.implicitHeight + 32
    radius: Theme.cardRadius
    color: Theme.card

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 10

        RowLayout {
            spacing: 8
            MdiIcon { codePoint: 0xF0100; size: 20; color: Theme.primary }  // camera
            Text {
                text: "末端画面"
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.titleMediumSize
                font.weight: Font.DemiBold
            }
        }

        Rectangle {
            objectName: "previewArea"
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.h(240)
            radius: 14
            color: "black"
            border.color: Qt.rgba(1, 1, 1, 0.12)
            clip: true

            // Centred and only ever reduced to fit.
            CameraFrameItem {
                id: frame
                objectName: "previewFrame"
                anchors.fill: parent
                anchors.margins: 1
                visible: workspace.pageState.hasFrame
                // Followed in C++, so frames never pass through the JavaScript engine.
                frameSource: workspace.pageState
            }
            // The brightness as a black veil: the JPEG is opaque, so this equals scaling red,
            // green and blue by the factor.
            Rectangle {
                objectName: "brightnessVeil"
                anchors.fill: frame
                visible: frame.visible
                color: "black"
                opacity: 1 - workspace.pageState.brightness
            }
            Column {
                anchors.centerIn: parent
                width: parent.width - 32
                spacing: 10
                visible: !workspace.pageState.hasFrame
                BusyIndicator {
                    objectName: "previewSpinner"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: workspace.pageState.fetchInFlight
                    running: visible
                }
                MdiIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !workspace.pageState.fetchInFlight
                    codePoint: 0xF0104  // camera-iris
                    size: 36
                    color: Theme.grey
                }
                Text {
                    objectName: "previewPlaceholder"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: workspace.pageState.placeholderText
                    textFormat: Text.PlainText
                    color: Theme.grey
                    font.pixelSize: Theme.bodySize
                }
            }
            Rectangle {
                x: 10
                y: 10
                width: badge.implicitWidth + 16
                height: badge.implicitHeight + 8
                radius: 8
                color: Qt.rgba(0, 0, 0, 0.55)
                Text {
                    id: badge
                    objectName: "previewBadge"
                    anchors.centerIn: parent
                    text: workspace.pageState.hasFrame ? "末端相机实时画面" : "等待实时画面"
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.smallSize
                }
            }
        }

        Text {
            text: "显示亮度"
            textFormat: Text.PlainText
            color: Theme.white
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            MdiIcon { codePoint: 0xF00DF; size: 18; color: Theme.grey }  // brightness-6
            Slider {
                objectName: "brightnessSlider"
                Layout.fillWidth: true
                from: 0
                to: 9
                stepSize: 1
                snapMode: Slider.SnapAlways
                value: workspace.pageState.brightnessStep
                onMoved: workspace.pageState.brightnessStep = Math.round(value)
                ToolTip.visible: pressed
                ToolTip.text: workspace.pageState.brightnessText
            }
            Text {
                objectName: "brightnessText"
                text: workspace.pageState.brightnessText
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.bodySize
            }
        }
        Button {
            objectName: "resetBrightness"
            flat: true
            text: "恢复默认亮度"
            enabled: Math.abs(workspace.pageState.brightness - 1.0) >= 0.001
            onClicked: workspace.pageState.resetBrightness()
        }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "默认显示与末端画面一致；这里的调节只影响当前界面显示，不会修改相机曝光或标定结果。"
            textFormat: Text.PlainText
            color: Theme.grey
            font.pixelSize: Theme.smallSize
        }
        Text {
            text: "画面提示"
            textFormat: Text.PlainText
            color: Theme.white
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: hint.height + 20
            radius: 10
            color: Qt.rgba(1, 1, 1, 0.05)
            Text {
                id: hint
                objectName: "hintText"
                x: 10
                y: 10
                width: parent.width - 20
                wrapMode: Text.Wrap
                text: workspace.pageState.hintText
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.85)
                font.pixelSize: Theme.bodySize
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: workspace.pageState.metricChips
                Chip {
                    required property var modelData
                    objectName: "metric_" + modelData.label
                    label: modelData.label + ": "
                    value: modelData.value
                }
            }
        }
    }
}
