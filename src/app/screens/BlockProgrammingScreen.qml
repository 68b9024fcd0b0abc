import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillmoor

// The block programming page: the tool row over the palette, the block list and the property
// panel. Every decision lives in BlockProgrammingScreenState; the page closes only through its
// exit flow (back button, Esc).
FeaturePage {
    id: screen

    readonly property alias pageState: pageState
    // A program file's text handed over by the task store.
    property string programText: ""

    title: "积木编程"
    canGoBack: false
    onBackRequested: pageState.exitScreen()

    BlockProgrammingScreenState {
        id: pageState
        navigator: screen.navigator
        programText: screen.programText
        onLeaveRequested: {
            if (screen.navigator)
                screen.navigator.pop()
        }
    }

    ResponsiveHelper {
        id: responsive
        screenWidth: screen.width
    }

    Component.onDestruction: pageState.close()

    Shortcut {
        sequences: ["Esc"]
        enabled: screen.visible
        onActivated: pageState.exitScreen()
    }

    actions: [
        IconAction {
            objectName: "zeroGravityToggle"
            iconCode: pageState.zeroGravity ? 0xF1831 : 0xF0E47  // hand-back-right-off / hand-back-right
            iconColor: Theme.white
            tip: pageState.zeroGravity ? "切换到普通模式" : "进入零重力模式"
            onClicked: pageState.toggleZeroGravityMode()
        },
        IconAction {
            objectName: "newProgram"
            iconCode: 0xF0415  // plus
            iconColor: Theme.white
            tip: "新建程序"
            onClicked: pageState.newProgram()
        },
        IconAction {
            objectName: "openProgram"
            iconCode: 0xF0770  // folder-open
            iconColor: Theme.white
            tip: "打开程序"
            onClicked: pageState.loadProgram()
        },
        IconAction {
            objectName: "saveProgram"
            iconCode: 0xF0193  // content-save
            iconColor: Theme.white
            tip: "保存程序"
            onClicked: pageState.saveProgram()
        },
        IconAction {
            objectName: "programInfo"
            iconCode: 0xF02FD  // information-outline
            iconColor: Theme.white
            tip: "程序信息"
            onClicked: pageState.editProgramInfo()
        },
        IconAction {
            objectName: "uploadProgram"
            iconCode: 0xF0167  // cloud-upload
            iconColor: Theme.white
            tip: "上传到商城"
            onClicked: pageState.uploadApp()
        }
    ]

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.w(8)
            spacing: Theme.w(12)

            TextField {
                id: nameField
                objectName: "programName"
                Layout.preferredWidth: Theme.w(Theme.pick(150, 180, 200))
                placeholderText: "程序名称"
                placeholderTextColor: Theme.grey
                color: Theme.white
                selectByMouse: true
                text: pageState.nameText
                onTextEdited: pageState.nameText = text
                leftPadding: Theme.fieldPaddingH
                rightPadding: Theme.fieldPaddingH
                background: Rectangle {
                    radius: Theme.fieldRadius
                    color: Theme.fieldFill
                    border.width: nameField.activeFocus ? Theme.fieldFocusBorderWidth : 0
                    border.color: Theme.fieldFocusBorder
                }
            }
            TonalButton {
                objectName: "runButton"
                text: pageState.running ? "停止" : "运行"
                iconCode: pageState.running ? 0xF04DB : 0xF040A  // stop / play
                tint: pageState.running ? "#F44336" : "#4CAF50"
                onClicked: pageState.running ? pageState.stopProgram() : pageState.runProgram()
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "blockCount"
                text: pageState.blockCountText
                textFormat: Text.PlainText
                color: Theme.grey
                font.pixelSize: Theme.bodySize
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 1

            BlockPalette {
                objectName: "blockPalette"
                Layout.fillHeight: true
                Layout.preferredWidth: Theme.w(Theme.pick(100, 140, 180))
                entries: pageState.paletteEntries
                onAdded: type => pageState.addBlock(type)
            }
            BlockCanvas {
                objectName: "blockCanvas"
                Layout.fillHeight: true
                Layout.fillWidth: true
                blocks: pageState.blocks
                count: pageState.blockCount
                onSelected: index => pageState.selectBlock(index)
                onDeleted: index => pageState.deleteBlock(index)
                onReordered: (oldIndex, newIndex) => pageState.reorderBlocks(oldIndex, newIndex)
            }
            BlockProperties {
                objectName: "blockProperties"
                Layout.fillHeight: true
                Layout.preferredWidth: Theme.w(Theme.pick(180, 220, 280))
                pageState: pageState
            }
        }
    }
}
