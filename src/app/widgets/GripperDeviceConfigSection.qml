import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// Gripper model and grip force of the device-config dialog. Stateless: shows what it is given
// and reports changes.
ColumnLayout {
    id: section

    property int model: -1          // index of GripperModel, -1 for none
    property int feedforwardKp: 4
    // The property names already own the *Changed signals: the user's picks come as these.
    signal modelPicked(int model)
    signal feedforwardKpMoved(int kp)

    spacing: Theme.h(8)

    Label { text: "夹爪型号"; textFormat: Text.PlainText; font.bold: true }
    PlainComboBox {
        objectName: "gripperModel"
        Layout.fillWidth: true
        model: ["T3", "T3S"]
        currentIndex: section.model
        displayText: currentIndex < 0 ? "选择夹爪型号" : currentText
        onActivated: index => section.modelPicked(index)
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: forceColumn.implicitHeight + Theme.h(20)
        radius: Theme.r(12)
        color: "transparent"
        border.color: Qt.rgba(1, 1, 1, 0.15)
        ColumnLayout {
            id: forceColumn
            anchors { fill: parent; margins: Theme.w(10) }
            RowLayout {
                Label { text: "夹取力度"; textFormat: Text.PlainText; font.bold: true; Layout.fillWidth: true }
                Rectangle {
                    implicitWidth: pill.implicitWidth + Theme.w(16)
                    implicitHeight: pill.implicitHeight + Theme.h(6)
                    radius: height / 2
                    color: Qt.rgba(0, 0.74, 0.83, 0.2)
                    Label { id: pill; anchors.centerIn: parent; text: "力度 " + section.feedforwardKp; textFormat: Text.PlainText; color: Theme.primary }
                }
            }
            Label {
                text: "数值越大，夹取越有力；数值越小，会更柔和。"
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.smallSize
            }
            Slider {
                Layout.fillWidth: true
                from: 1
                to: 5
                stepSize: 1
                snapMode: Slider.SnapAlways
                value: section.feedforwardKp
                onMoved: section.feedforwardKpMoved(Math.round(value))
            }
            RowLayout {
                Label { text: "更柔和"; textFormat: Text.PlainText; color: Theme.grey; font.pixelSize: Theme.smallSize; Layout.fillWidth: true }
                Label { text: "更有力"; textFormat: Text.PlainText; color: Theme.grey; font.pixelSize: Theme.smallSize }
            }
        }
    }
}
