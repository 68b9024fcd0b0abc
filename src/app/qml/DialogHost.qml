import QtQuick
import Quillmoor

// Shows the navigator's dialogs. A dialog component declares `property var handle`; it closes
// itself with handle.close(result). Closing the handle from anywhere removes the dialog.
Item {
    id: host

    property AppNavigator navigator
    // Shared with every dialog's handlers, which outlive the host: once the host goes, its
    // dialogs are being torn down with it and a handle closed then touches none of them.
    readonly property var _life: ({ gone: false })

    Component.onDestruction: _life.gone = true

    function show(handle) {
        const component = Qt.createComponent(handle.source)
        if (component.status !== Component.Ready) {
            console.warn("dialog failed to load:", handle.source, component.errorString())
            handle.close()
            return
        }
        const properties = Object.assign({ handle: handle }, handle.properties)
        const dialog = component.createObject(host, properties)
        if (!dialog) {
            handle.close()
            return
        }
        // After the handle finished it is deleted soon; the popup's late "closed" (end of its
        // exit transition) must not touch it then.
        let finished = false
        const life = host._life
        handle.finished.connect(function () {
            finished = true
            if (life.gone)
                return
            if (dialog.close)
                dialog.close()
            dialog.destroy()
        })
        // A popup dismissed by the user (Esc, outside tap) ends with an empty result.
        if (dialog.closed)
            dialog.closed.connect(function () {
                if (!finished)
                    handle.close()
            })
        if (dialog.open)
            dialog.open()
    }

    Connections {
        target: host.navigator
        function onDialogOpened(handle) { host.show(handle) }
    }
}
