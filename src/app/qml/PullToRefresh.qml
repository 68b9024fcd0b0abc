import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillmoor

// Pull-down-to-refresh for a Flickable whose bounds overshoot (the default). Drag the content
// down past `threshold` and let go: `refreshRequested` fires once; the indicator spins while
// the refresh it asked for is `refreshing`. A pull while refreshing or disabled does nothing. Place it over the Flickable:
//     PullToRefresh { flickable: list; anchors.top: list.top; anchors.horizontalCenter: list.horizontalCenter }
Item {
    id: pull

    required property Flickable flickable
    property bool refreshing: false
    property real threshold: Theme.h(72)

    signal refreshRequested()

    // How far the content is pulled below its top, in pixels.
    readonly property real pullDistance: flickable ? Math.max(0, -flickable.verticalOvershoot) : 0
    readonly property bool armed: enabled && !refreshing && pullDistance >= threshold
    // The spinner answers a pull: a refresh the page starts by itself (its first load) shows none.
    readonly property bool spinning: refreshing && _pulled
    property bool _pulled: false

    implicitWidth: Theme.w(40)
    implicitHeight: Theme.w(40)
    visible: spinning || pullDistance > 0
    z: 10

    onRefreshingChanged: {
        if (!refreshing)
            _pulled = false
    }

    Connections {
        target: pull.flickable
        function onDragStarted() {
            if (!pull.refreshing)
                pull._pulled = false
        }
        function onDragEnded() {
            if (pull.armed) {
                pull._pulled = true
                pull.refreshRequested()
            }
        }
    }

    Rectangle {
        id: bubble
        width: pull.width
        height: pull.height
        radius: width / 2
        color: Theme.card
        border.color: Theme.darkGrey
        // Follows the finger up to the threshold, then rests there while refreshing.
        y: pull.spinning ? Theme.h(16) : Math.min(pull.pullDistance, pull.threshold) / 2 - height / 2
        opacity: pull.spinning ? 1 : Math.min(1, pull.pullDistance / pull.threshold)

        MdiIcon {
            anchors.centerIn: parent
            visible: !pull.spinning
            codePoint: 0xF0450  // refresh
            size: parent.width * 0.6
            color: pull.armed ? Theme.primary : Theme.grey
            rotation: 270 * Math.min(1, pull.pullDistance / pull.threshold)
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: pull.spinning
            running: pull.spinning
            width: parent.width * 0.8
            height: width
            Material.accent: Theme.primary
        }
    }
}
