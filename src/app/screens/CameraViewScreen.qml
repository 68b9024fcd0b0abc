import QtQuick
import QtQuick.Layouts
import Quillmoor

// The camera page "末端画面": the live preview large, a status card, refresh and the floating
// window's switch. Decisions live in CameraViewScreenState.
FeaturePage {
    id: page

    title: "末端画面"
    showBack: false

    readonly property CameraViewScreenState pageState: CameraViewScreenState {}
    property bool firstFrameDrawn: false
    // The shell's navigation bar covers this much of the page's bottom.
    property real bottomInset: 0

    ResponsiveHelper {
        id: responsive
        screenWidth: page.width
    }

    // The preview counts as shown once the page's first frame is on screen.
    Connections {
        target: page.Window.window
        enabled: page.Window.window !== null && !page.firstFrameDrawn
        function onFrameSwapped() {
            page.firstFrameDrawn = true
            page.pageState.setPageVisible(true)
        }
    }

    Flickable {
        objectName: "cameraPageList"
        anchors.fill: parent
        anchors.bottomMargin: page.bottomInset
        contentHeight: column.implicitHeight + 2 * responsive.pagePadding
        clip: true

        Column {
            id: column
            objectName: "cameraPageColumn"
            x: responsive.pagePadding
            y: x
            width: parent.width - 2 * x
            spacing: responsive.cardSpacing

            CameraPreviewViewport {
                objectName: "cameraViewport"
                width: parent.width
                height: Theme.h(Theme.pick(260, 340, 420))
                radius: 20
                preview: page.pageState
                title: page.pageState.title
            }

            Rectangle {
                objectName: "statusCard"
                width: parent.width
                implicitHeight: card.implicitHeight + 32
                height: implicitHeight
                radius: Theme.cardRadius
                color: Theme.card

                ColumnLayout {
                    id: card
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                    spacing: 10

                    RowLayout {
                        spacing: 8
                        MdiIcon { codePoint: 0xF02FD; size: 20; color: Theme.primary }  // information-outline
                        Text {
                            text: "画面状态"
                            textFormat: Text.PlainText
                            color: Theme.white
                            font.pixelSize: Theme.titleMediumSize
                            font.weight: Font.DemiBold
                        }
                    }
                    Text {
                        objectName: "cardSummary"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: page.pageState.cardSummary
                        textFormat: Text.PlainText
                        color: Qt.rgba(1, 1, 1, 0.85)
                        font.pixelSize: Theme.bodySize
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        Chip {
                            objectName: "cardBadge"
                            value: page.pageState.cardBadge
                            tint: Theme.secondary
                            color: Qt.rgba(0, 188 / 255, 212 / 255, 0.18)
                        }
                        Chip { objectName: "cardFreshness"; icon: 0xF0954; value: page.pageState.cardFreshness }
                        Chip {
                            objectName: "cardRate"
                            visible: page.pageState.rateText !== ""
                            icon: 0xF04C5
                            value: page.pageState.rateText
                        }
                        Chip { objectName: "windowChip"; icon: 0xF0E58; value: page.pageState.windowChip }
                    }
                    Text {
                        objectName: "helperText"
                        Layout.fillWidth: true
                        visible: page.pageState.showHelperText
                        wrapMode: Text.Wrap
                        text: page.pageState.statusMessage
                        textFormat: Text.PlainText
                        color: Theme.grey
                        font.pixelSize: Theme.smallSize
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignRight
                        spacing: 8
                        TonalButton {
                            objectName: "refreshButton"
                            text: "刷新"
                            iconCode: 0xF0450  // refresh
                            enabled: page.pageState.refreshAllowed
                            onClicked: page.pageState.refresh()
                        }
                        TonalButton {
                            objectName: "windowButton"
                            text: page.pageState.windowShown ? "关闭小窗" : "打开小窗"
                            iconCode: page.pageState.windowShown ? 0xF0E57 : 0xF0E58  // picture-in-picture, filled or outline
                            enabled: page.pageState.windowToggleAllowed
                            onClicked: page.pageState.toggleWindow()
                        }
                    }
                }
            }
        }
    }
}
