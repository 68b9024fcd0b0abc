import QtQuick
import QtQuick.Controls
import Quillmoor

// The root view: gradient, the page under the selected tab, the navigation bar, and the
// navigator's page stack, dialogs and snack bars. Every decision lives in MyAppState.
Item {
    id: root

    readonly property alias appState: appState

    MyAppState {
        id: appState
        windowWidth: root.width
        windowHeight: root.height
    }

    ResponsiveHelper {
        id: responsive
        screenWidth: root.width
    }

    LayoutRefresh {}

    Binding { target: Theme; property: "scaleWidth"; value: appState.scaleWidth }
    Binding { target: Theme; property: "scaleHeight"; value: appState.scaleHeight }
    Binding { target: Theme; property: "scaleRadius"; value: appState.scaleRadius }
    Binding { target: Theme; property: "scaleText"; value: appState.scaleText }
    Binding { target: Theme; property: "deviceType"; value: responsive.deviceType }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.gradientTop }
            GradientStop { position: 1; color: Theme.gradientBottom }
        }
    }

    Component {
        id: connectionPage
        DiscoveryScreen {
            id: discoveryScreen
            navigator: appState.navigator
            onConnected: appState.onConnected()
            Connections {
                target: appState
                function onRefreshRequested() { discoveryScreen.refreshDiscovery() }
            }
        }
    }

    Component {
        id: shell

        Item {
            // The page extends behind the navigation bar.
            Column {
                anchors.fill: parent

                // Slot of the global status bar (shown over connected pages only), padded by
                // the page padding on the left and the bar's own steps on the other sides. The
                // bar is loaded by file when first shown: naming its type here would compile it,
                // and all it uses, before the first frame.
                Item {
                    id: statusBarSlot
                    objectName: "statusBarSlot"
                    width: parent.width
                    height: statusBar.shown && statusBar.item
                            ? (statusBar.item as Item).implicitHeight + statusBar.anchors.topMargin
                              + statusBar.anchors.bottomMargin
                            : 0
                    visible: statusBar.shown

                    Loader {
                        id: statusBar
                        readonly property bool shown: appState.showStatusBar
                        anchors {
                            fill: parent
                            leftMargin: Theme.w(responsive.pagePadding)
                            rightMargin: Theme.w(Theme.pick(12, 16, 24))
                            topMargin: Theme.h(Theme.pick(6, 8, 10))
                            bottomMargin: Theme.h(Theme.pick(8, 10, 12))
                        }

                        function showBar() {
                            if (!shown)
                                source = ""
                            else if (!item)
                                setSource("../widgets/GlobalStatusBar.qml", {
                                    objectName: "globalStatusBar",
                                    navigator: appState.navigator,
                                    cameraMode: Qt.binding(() => appState.cameraMode),
                                    cameraPageShown: Qt.binding(() => appState.onCameraPage),
                                    cameraAvailable: Qt.binding(() => appState.cameraAvailable),
                                    windowWidth: Qt.binding(() => root.width)
                                })
                        }

                        onShownChanged: showBar()
                        Component.onCompleted: showBar()

                        Connections {
                            target: statusBar.item
                            ignoreUnknownSignals: true
                            function onDisconnectConfirmed() { appState.disconnectRobot() }
                        }
                    }
                }

                Item {
                    width: parent.width
                    height: parent.height - statusBarSlot.height

                    // The connected pages are loaded by file when first shown: naming their
                    // types here would compile them, and all they use, before the first frame.
                    // The pages extend behind the navigation bar (64 px high).
                    Loader {
                        id: pageLoader
                        objectName: "pageLoader"
                        anchors.fill: parent

                        readonly property string page: appState.currentPage

                        function showPage() {
                            if (page === "connection" || page === "plainConnection")
                                sourceComponent = connectionPage
                            else if (page === "joint")
                                setSource("../screens/JointControlScreen.qml", { fromShell: true, bottomInset: 64 })
                            else if (page === "pose")
                                setSource("../screens/PoseControlScreen.qml",
                                          { navigator: appState.navigator, bottomInset: 64 })
                            else if (page === "functions")
                                setSource("../screens/FunctionPanelScreen.qml", { navigator: appState.navigator })
                            else if (page === "interactive")
                                setSource("../screens/InteractiveControlScreen.qml", { bottomInset: 64 })
                            else if (page === "camera")
                                setSource("../screens/CameraViewScreen.qml", { bottomInset: 64 })
                            else if (page !== "")  // empty before the state's first build
                                setSource("../screens/PlaceholderScreen.qml",
                                          { title: Qt.binding(() => appState.currentPageTitle) })
                        }

                        onPageChanged: showPage()
                        Component.onCompleted: showPage()
                    }

                }
            }

            // Slot of the floating camera window, over the whole window: its bounds are worked
            // out in window coordinates, and keep it clear of the navigation bar below.
            Item {
                objectName: "floatingCameraSlot"
                anchors.fill: parent
                visible: appState.showFloatingCamera
                // Loaded by file when first shown, as the status bar is.
                Loader {
                    id: floatingCamera
                    anchors.fill: parent

                    readonly property bool shown: appState.showFloatingCamera
                    function showWindow() {
                        if (!shown)
                            source = ""
                        else if (!item)
                            setSource("FloatingCameraWindow.qml", {
                                windowWidth: Qt.binding(() => root.width),
                                windowHeight: Qt.binding(() => root.height)
                            })
                    }
                    onShownChanged: showWindow()
                    Component.onCompleted: showWindow()

                    Connections {
                        target: floatingCamera.item
                        ignoreUnknownSignals: true
                        function onOpenFullPage() { appState.openCameraPage() }
                    }
                }
            }

            Button {
                id: refreshButton
                objectName: "refreshButton"
                visible: appState.showRefreshButton
                anchors { right: parent.right; bottom: navigationBar.top; margins: 16 }
                width: 56
                height: 56
                padding: 0
                topInset: 0
                bottomInset: 0
                leftInset: 0
                rightInset: 0
                onClicked: appState.refresh()
                background: Rectangle {
                    radius: 16
                    color: refreshButton.down ? Qt.darker(Theme.primary, 1.15) : Theme.primary
                }
                contentItem: MdiIcon {
                    codePoint: 0xF0450  // refresh
                    size: Theme.t(28)
                    color: Theme.primaryText
                }
            }

            NavigationBar {
                id: navigationBar
                objectName: "navigationBar"
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                items: appState.navItems
                currentIndex: appState.selectedIndex
                labelSize: Theme.t(12)
                onTapped: index => appState.tapTab(index)
            }
        }
    }

    StackView {
        id: stack
        objectName: "pageStack"
        anchors.fill: parent
        initialItem: shell

        Connections {
            target: appState.navigator
            function onRoutePushed(page, properties) { stack.push(page, properties) }
            function onRouteReplaced(page, properties) { stack.replace(page, properties) }
            function onRoutesPopped(depth) {
                if (stack.depth > depth)
                    stack.pop(stack.get(depth - 1))
            }
        }
    }

    DialogHost {
        anchors.fill: parent
        navigator: appState.navigator
    }

    SnackBar {
        id: snackBar
        objectName: "snackBar"
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 80 }
        onActionTriggered: appState.navigator.triggerSnackBarAction()

        Connections {
            target: appState.navigator
            function onSnackBarRequested(message, durationMs, kind, actionLabel) {
                snackBar.show(message, durationMs, kind, actionLabel)
            }
        }
    }
}
