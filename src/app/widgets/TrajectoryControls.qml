import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmoor

// The panel of one trajectory executor: progress and seek bar, play/pause, stop and speed.
// Every decision lives in TrajectoryControlsState; sliders report user moves only.
Rectangle {
    id: panel

    required property TrajectoryControlsState controls

    implicitHeight: content.implicitHeight + Theme.h(24)
    radius: Theme.cardRadius
    color: Theme.card

    component SquareButton: Button {
        id: square
        property int iconCode: 0
        property color tint: Theme.white
        implicitWidth: Theme.w(48)
        implicitHeight: Theme.w(48)
        padding: 0
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        background: Rectangle {
            radius: Theme.r(10)
            color: square.enabled ? Qt.rgba(square.tint.r, square.tint.g, square.tint.b, square.down ? 0.35 : 0.2)
                                  : Qt.rgba(1, 1, 1, 0.06)
        }
        contentItem: MdiIcon {
            codePoint: square.iconCode
            size: Theme.t(26)
            color: square.enabled ? square.tint : Theme.darkGrey
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    ColumnLayout {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(12) }
        spacing: Theme.h(6)

        Slider {
            objectName: "seekSlider"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: panel.controls.fraction
            enabled: panel.controls.hasTrajectory
            Material.accent: Theme.primary
            onMoved: panel.controls.seek(value)
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                objectName: "timeText"
                Layout.fillWidth: true
                text: panel.controls.timeText
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.smallSize
            }
            Text {
                objectName: "percentText"
                visible: panel.controls.hasTrajectory
                text: panel.controls.percentText
                textFormat: Text.PlainText
                color: Theme.primary
                font.pixelSize: Theme.smallSize
                font.bold: true
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.w(10)
            SquareButton {
                objectName: "playPauseButton"
                iconCode: panel.controls.running ? 0xF03E4 : 0xF040A  // pause / play
                tint: panel.controls.running ? "#FF9800" : "#4CAF50"
                onClicked: panel.controls.playPause()
            }
            SquareButton {
                objectName: "stopButton"
                iconCode: 0xF04DB  // stop
                tint: "#F44336"
                enabled: panel.controls.stopEnabled
                onClicked: panel.controls.stop()
            }
            MdiIcon {
                codePoint: 0xF04C5  // speedometer
                size: Theme.t(20)
                color: Theme.grey
            }
            Text {
                objectName: "speedText"
                text: panel.controls.speedText
                textFormat: Text.PlainText
                color: Theme.white
                font.pixelSize: Theme.bodySize
            }
            // Whole steps of 0.1x: 1..20 tenths, so no step ever reads 0.30000000000000004.
            Slider {
                objectName: "speedSlider"
                Layout.fillWidth: true
                from: 1
                to: 20
                stepSize: 1
                snapMode: Slider.SnapAlways
                value: Math.round(panel.controls.speedScale * 10)
                Material.accent: "#2196F3"
                onMoved: panel.controls.setSpeedScale(value / 10)
            }
        }
    }
}
