import QtQuick
import QtQuick.Layouts
import Quillmoor

// One built-in program of the task store; a tap opens its details.
Rectangle {
    id: card

    property string name: ""
    property string author: ""
    property string description: ""
    property string blockCount: ""
    signal tapped()

    objectName: "storeCard_" + name
    radius: Theme.cardRadius
    color: Theme.card
    border.color: Qt.rgba(1, 1, 1, 0.06)

    TapHandler { onTapped: card.tapped() }

    ColumnLayout {
        anchors { fill: parent; margins: Theme.w(16) }
        spacing: Theme.h(8)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.w(10)
            Rectangle {
                implicitWidth: Theme.w(40)
                implicitHeight: Theme.w(40)
                radius: Theme.r(10)
                color: Qt.rgba(1, 193 / 255, 7 / 255, 0.2)
                MdiIcon { anchors.centerIn: parent; codePoint: 0xF0431; size: Theme.t(24); color: "#FFC107" }  // puzzle
            }
            Text {
                Layout.fillWidth: true
                text: card.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.white
                font.pixelSize: Theme.titleMediumSize
                font.bold: true
            }
        }
        Text {
            Layout.fillWidth: true
            text: card.author
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.grey
            font.pixelSize: Theme.smallSize
        }
        Text {
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: card.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            verticalAlignment: Text.AlignTop
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: Theme.bodySize
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.w(6)
            MdiIcon { codePoint: 0xF0A66; size: Theme.t(16); color: Theme.grey }  // puzzle-outline
            Text {
                Layout.fillWidth: true
                text: card.blockCount
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.smallSize
            }
            MdiIcon { codePoint: 0xF01DA; size: Theme.t(20); color: Theme.primary }  // download
        }
    }
}
