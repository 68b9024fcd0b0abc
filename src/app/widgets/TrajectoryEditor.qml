import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The trajectory form: mode and speed selectors, the inputs of the chosen mode and the two
// buttons. Every decision lives in TrajectoryEditorState; the fields report what is typed.
Rectangle {
    id: editor

    required property TrajectoryEditorState editorState

    implicitHeight: content.implicitHeight + Theme.h(28)
    radius: Theme.cardRadius
    color: Theme.card

    component NumberField: ColumnLayout {
        id: numberField
        property string key: ""
        property string label: ""
        property string suffix: ""
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        spacing: Theme.h(2)
        Text {
            text: numberField.label
            textFormat: Text.PlainText
            color: Theme.grey
            font.pixelSize: Theme.smallSize
        }
        TextField {
            objectName: "field_" + numberField.key
            Layout.fillWidth: true
            // Set once from the state; afterwards the field holds what is typed.
            text: editor.editorState.texts[numberField.key]
            color: Theme.white
            font.pixelSize: Theme.bodySize
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            rightPadding: suffixText.visible ? suffixText.implicitWidth + Theme.w(8) : leftPadding
            onTextEdited: editor.editorState.setText(numberField.key, text)
            Text {
                id: suffixText
                visible: numberField.suffix.length > 0
                anchors { right: parent.right; verticalCenter: parent.verticalCenter; rightMargin: Theme.w(4) }
                text: numberField.suffix
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.smallSize
            }
        }
    }

    component Section: ColumnLayout {
        id: section
        property string title: ""
        default property alias fields: fieldRow.data
        Layout.fillWidth: true
        spacing: Theme.h(4)
        Text {
            text: section.title
            textFormat: Text.PlainText
            color: Theme.white
            font.pixelSize: Theme.bodySize
            font.bold: true
        }
        RowLayout {
            id: fieldRow
            Layout.fillWidth: true
            spacing: Theme.w(8)
        }
    }

    component ActionButton: Button {
        id: action
        property int iconCode: 0
        property color tint: Theme.primary
        property bool outlined: false
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: Theme.h(44)
        topInset: 0
        bottomInset: 0
        background: Rectangle {
            radius: Theme.r(10)
            color: action.outlined ? "transparent" : (action.down ? Qt.darker(action.tint, 1.2) : action.tint)
            border.width: action.outlined ? 1.5 : 0
            border.color: action.tint
        }
        contentItem: Item {
            implicitWidth: children[0].implicitWidth
            implicitHeight: children[0].implicitHeight
            Row {
                anchors.centerIn: parent
                spacing: Theme.w(6)
                MdiIcon {
                    codePoint: action.iconCode
                    size: Theme.t(18)
                    color: action.outlined ? action.tint : Theme.white
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: action.text
                    textFormat: Text.PlainText
                    color: action.outlined ? action.tint : Theme.white
                    font.pixelSize: Theme.bodySize
                    font.bold: true
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    ColumnLayout {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.w(14) }
        spacing: Theme.h(10)

        Text {
            text: "轨迹编辑器"
            textFormat: Text.PlainText
            color: Theme.white
            font.pixelSize: Theme.titleMediumSize
            font.bold: true
        }
        SegmentedButton {
            objectName: "modeSelector"
            Layout.fillWidth: true
            labels: ["圆形", "直线"]
            icons: [0xF0766, 0xF046D]  // circle-outline, ruler
            selectedIndices: [editor.editorState.mode]
            onToggled: index => editor.editorState.selectMode(index)
        }
        Text {
            text: "速度模式"
            textFormat: Text.PlainText
            color: Theme.grey
            font.pixelSize: Theme.smallSize
        }
        SegmentedButton {
            objectName: "speedSelector"
            Layout.fillWidth: true
            labels: ["安全", "普通", "运动"]
            selectedIndices: [editor.editorState.speedMode]
            onToggled: index => editor.editorState.selectSpeedMode(index)
        }

        // Both sets stay alive, so what was typed survives a mode switch; they cross-fade.
        Item {
            Layout.fillWidth: true
            implicitHeight: editor.editorState.mode === TrajectoryEditorState.Circle
                            ? circleInputs.implicitHeight : lineInputs.implicitHeight

            ColumnLayout {
                id: circleInputs
                objectName: "circleInputs"
                width: parent.width
                spacing: Theme.h(8)
                opacity: editor.editorState.mode === TrajectoryEditorState.Circle ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 200 } }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: hintRow.implicitHeight + Theme.h(16)
                    radius: Theme.r(8)
                    color: Qt.rgba(0, 188 / 255, 212 / 255, 0.12)
                    border.color: Qt.rgba(0, 188 / 255, 212 / 255, 0.4)
                    RowLayout {
                        id: hintRow
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.w(10) }
                        spacing: Theme.w(8)
                        MdiIcon { codePoint: 0xF02FC; size: Theme.t(18); color: Theme.primary }  // information
                        Text {
                            Layout.fillWidth: true
                            text: "IK 安全建议: 半径 ≤ 50mm, 角度 ≤ 270°, 保持固定姿态"
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            color: Theme.primary
                            font.pixelSize: Theme.smallSize
                        }
                    }
                }
                Section {
                    title: "圆心 (mm)"
                    NumberField { key: "centerX"; label: "X" }
                    NumberField { key: "centerY"; label: "Y" }
                    NumberField { key: "centerZ"; label: "Z" }
                }
                Section {
                    title: "半径 (mm)"
                    NumberField { key: "radius"; label: "半径"; suffix: "mm" }
                }
                Section {
                    title: "法向量 (圆平面方向)"
                    NumberField { key: "normalX"; label: "X" }
                    NumberField { key: "normalY"; label: "Y" }
                    NumberField { key: "normalZ"; label: "Z" }
                }
                Section {
                    title: "角度范围 (度)"
                    NumberField { key: "startAngle"; label: "起始" }
                    NumberField { key: "endAngle"; label: "结束" }
                }
            }

            ColumnLayout {
                id: lineInputs
                objectName: "lineInputs"
                width: parent.width
                spacing: Theme.h(8)
                opacity: editor.editorState.mode === TrajectoryEditorState.Line ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 200 } }

                Section {
                    title: "起点 (mm)"
                    NumberField { key: "lineStartX"; label: "X" }
                    NumberField { key: "lineStartY"; label: "Y" }
                    NumberField { key: "lineStartZ"; label: "Z" }
                }
                Section {
                    title: "终点 (mm)"
                    NumberField { key: "lineEndX"; label: "X" }
                    NumberField { key: "lineEndY"; label: "Y" }
                    NumberField { key: "lineEndZ"; label: "Z" }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.w(10)
            ActionButton {
                objectName: "previewButton"
                text: "预览轨迹"
                iconCode: 0xF0208  // eye
                tint: Theme.primary
                outlined: true
                onClicked: editor.editorState.preview()
            }
            ActionButton {
                objectName: "executeButton"
                text: "开始执行"
                iconCode: 0xF040A  // play
                tint: "#4CAF50"
                onClicked: editor.editorState.generate()
            }
        }
    }
}
