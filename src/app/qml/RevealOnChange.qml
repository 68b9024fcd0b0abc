import QtQuick

// A page that writes its messages in one fixed place near its top (a banner, an intro card)
// brings that place into view when a message arrives, so an operator working further down sees
// the answer to a press. The place does not move; only the page scrolls.
//     RevealOnChange { flickable: list; target: banner; text: pageState.errorMessage }
Item {
    id: reveal

    property Flickable flickable
    property Item target
    // The message shown in `target`; a change to a non-empty text brings it into view.
    property string text
    property real margin: 8

    visible: false

    onTextChanged: {
        if (text !== "")
            afterLayout.restart()
    }

    Timer {
        id: afterLayout
        interval: 0
        onTriggered: reveal.show()
    }

    // After the layout placed the message (hence the later call): the least scroll that shows
    // the whole target, or its top when it is taller than the view.
    function show() {
        if (!flickable || !target || !target.visible)
            return
        const top = target.mapToItem(flickable.contentItem, 0, 0).y
        const bottom = top + target.height
        let y = flickable.contentY
        if (bottom + margin > y + flickable.height)
            y = bottom + margin - flickable.height
        if (top - margin < y)
            y = top - margin
        const end = Math.max(0, flickable.contentHeight - flickable.height)
        flickable.contentY = Math.max(0, Math.min(y, end))
    }
}
