import QtQuick
import Quillmoor

// Shows the navigator's dialogs. A dialog component declares `property var handle`; it closes
// itself with handle.close(result). Closing the handle from anywhere removes the dialog.
Item {
    id: host

    property AppNavigator navigator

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
        handle.finished.connect(function () {
            if (dialog.close)
                dialog.close()
            dialog.destroy()
        })
        // A popup dismissed by the user (Esc, outside tap) ends with an empty result.
        if (dialog.closed)
            dialog.closed.connect(function () { handle.close() })
        if (dialog.open)
            dialog.open()
    }

    Connections {
        target: host.navigator
        function onDialogOpened(handle) { host.show(handle) }
    }
}
