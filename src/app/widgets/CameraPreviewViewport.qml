import QtQuick
import QtQuick.Controls
import Quillmoor

// The wrist camera's frame with its status pills; the camera page uses the normal form, the
// floating window the compact one. Every text comes from the preview's view state.
Rectangle {
    id: viewport

    required property CameraViewScreenState preview
    property bool compact: false
    property string title: ""

    color: "black"
    radius: Theme.r(20)
    border.color: Qt.rgba(1, 1, 1, 0.08)
    clip: true

    component StatusPill: Rectangle {
        id: pill
        property string text: ""
        property color tint: Qt.rgba(1, 1, 1, 0.7)
        property bool compact: false
        implicitWidth: pillText.implicitWidth + (compact ? 12 : 18)
        implicitHeight: pillText.implicitHeight + (compact ? 4 : 8)
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.08)
        Text {
            id: pillText
            anchors.centerIn: parent
            text: pill.text
            textFormat: Text.PlainText
            color: pill.tint
            font.pixelSize: pill.compact ? 10 : 12
            font.weight: Font.Bold
        }
    }

    CameraFrameItem {
        objectName: "cameraFrame"
        anchors.fill: parent
        visible: viewport.preview.hasFrame
        frameSource: viewport.preview
    }

    // Made only while no frame is held: the spinner and the centre message follow every frame
    // request, and hidden items would still be laid out again for each.
    Loader {
        anchors.centerIn: parent
        width: parent.width - 24
        active: !viewport.preview.hasFrame
        sourceComponent: Column {
            spacing: viewport.compact ? 4 : 10

            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: viewport.preview.showSpinner
                running: visible
                width: viewport.compact ? 22 : 40
                height: width
            }
            MdiIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !viewport.preview.showSpinner
                codePoint: 0xF05DF  // camera-off
                size: viewport.compact ? 22 : 44
                color: Theme.grey
            }
            Text {
                objectName: "centreMessage"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: viewport.preview.centreMessage
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: viewport.compact ? 11 : 14
            }
        }
    }

    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: pills.implicitHeight + (viewport.compact ? 8 : 16)
        color: Qt.rgba(0, 0, 0, 0.45)

        Flow {
            id: pills
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
            anchors.leftMargin: viewport.compact ? 6 : 12
            anchors.rightMargin: anchors.leftMargin
            spacing: viewport.compact ? 4 : 8

            StatusPill {
                objectName: "badgePill"
                compact: viewport.compact
                text: viewport.preview.viewportBadge
                tint: viewport.preview.viewportColor
            }
            StatusPill {
                objectName: "freshnessPill"
                compact: viewport.compact
                text: viewport.compact ? viewport.preview.compactFreshness : viewport.preview.viewportFreshness
            }
            StatusPill {
                objectName: "ratePill"
                compact: viewport.compact
                visible: !viewport.compact && viewport.preview.rateText !== ""
                text: viewport.preview.rateText
            }
        }
    }

    Rectangle {
        visible: viewport.title !== ""
        anchors { left: parent.left; top: parent.top; margins: viewport.compact ? 6 : 12 }
        width: titleText.implicitWidth + 14
        height: titleText.implicitHeight + 6
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.5)
        Text {
            id: titleText
            anchors.centerIn: parent
            text: viewport.title
            textFormat: Text.PlainText
            color: Theme.white
            font.pixelSize: viewport.compact ? 10 : 12
        }
    }
}
