import QtQuick
import QtQuick.Layouts
import Quillmoor

// A pushed page: an app bar (back, title, actions) above the page's content. The page's state
// may hold the way back shut (`canGoBack: false`, e.g. while a run is going); a tap on back then
// only reports `backRequested`, so the state can ask or explain.
Rectangle {
    id: page

    property string title: ""
    property AppNavigator navigator
    property bool canGoBack: true
    // A page shown as a tab has no way back.
    property bool showBack: true
    // Placed at the right end of the app bar, in order.
    property alias actions: actionRow.data
    default property alias content: body.data
    signal backRequested()

    // Gives whether the page was left.
    function goBack() {
        backRequested()
        if (!canGoBack)
            return false
        if (navigator)
            navigator.pop()
        return true
    }

    color: Theme.background

    Rectangle {
        id: appBar
        objectName: "featureAppBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: Theme.appBarHeight
        color: Theme.surface

        RowLayout {
            anchors.fill: parent
            // Without a back button the title keeps the toolbar's own inset from the edge.
            anchors.leftMargin: page.showBack ? Theme.w(8) : 16
            anchors.rightMargin: Theme.w(8)
            spacing: Theme.w(8)
            IconAction {
                objectName: "featureBack"
                visible: page.showBack
                iconCode: 0xF004D  // arrow-left
                iconColor: Theme.white
                tip: "返回"
                onClicked: page.goBack()
            }
            Text {
                objectName: "featureTitle"
                Layout.fillWidth: true
                text: page.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.white
                font.pixelSize: Theme.titleLargeSize
                font.weight: Font.DemiBold
            }
            RowLayout {
                id: actionRow
                spacing: Theme.w(4)
            }
        }
    }

    Item {
        id: body
        anchors { left: parent.left; right: parent.right; top: appBar.bottom; bottom: parent.bottom }
    }
}
