import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillmoor

// The one modal progress note, without buttons, centred: spinner (or a bar once a percentage is
// known), headline, grey detail. Only the flow that opened it closes it. A flow whose text or
// percentage changes while the note is open gives the handle a ProgressModel, which wins over
// the fixed properties. look: "page" (bold headline under an optional title), "shell" (the
// shell's plainer note) or "titled" (the headline as the title over a
// 420-unit column of ring or bar and the message, whose width no message changes).
Dialog {
    id: dialog

    property var handle
    property string headline: ""
    property string detail: ""
    // Below 0: not known, a spinner turns.
    property real percent: -1
    property string look: "page"

    readonly property ProgressModel model: handle && handle.model ? handle.model : null
    readonly property string shownHeadline: model ? model.headline : headline
    readonly property string shownDetail: model ? model.detail : detail
    readonly property real shownPercent: model ? model.percent : percent
    readonly property bool shell: look === "shell"
    readonly property bool titled: look === "titled"

    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    width: titled ? Theme.w(420) + leftPadding + rightPadding : implicitWidth
    padding: shell ? 28 : 24
    topPadding: shell ? 28 : 20

    Overlay.modal: DialogScrim {}

    // The shell's note has neither a title line nor the style's empty button row, not even as
    // room they would take.
    // Shown by its own text: an item's visibility would follow the closed popup's and stay off.
    header: Loader {
        visible: !!item && (item as DialogTitle).text.length > 0
        active: !dialog.shell
        sourceComponent: DialogTitle {
            objectName: "progressTitle"
            text: dialog.titled ? dialog.shownHeadline : dialog.title
        }
    }
    footer: Loader {
        visible: !!item && (item as Item).visible
        active: !dialog.shell && !dialog.titled
        sourceComponent: DialogButtonBox { visible: count > 0 }
    }

    background: DialogSurface { popup: dialog }

    ColumnLayout {
        width: dialog.titled ? Theme.w(420) : implicitWidth
        spacing: dialog.shell ? 14 : Theme.h(12)
        BusyIndicator {
            objectName: "progressSpinner"
            Layout.alignment: Qt.AlignHCenter
            visible: dialog.shownPercent < 0
            running: visible
            Material.accent: Theme.primary
        }
        ProgressBar {
            objectName: "progressBar"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: dialog.titled ? Theme.w(420) : Theme.w(240)
            visible: dialog.shownPercent >= 0
            from: 0
            to: 100
            value: Math.max(0, Math.min(100, dialog.shownPercent))
            Material.accent: Theme.primary
        }
        Label {
            objectName: "progressHeadline"
            Layout.alignment: Qt.AlignHCenter
            visible: !dialog.titled
            text: dialog.shownHeadline
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: Theme.white
            font.pixelSize: dialog.shell ? Theme.t(18) : Theme.titleMediumSize
            font.bold: !dialog.shell
        }
        Label {
            objectName: "progressPercent"
            Layout.alignment: Qt.AlignHCenter
            visible: !dialog.titled && dialog.shownPercent >= 0
            text: Math.round(Math.max(0, Math.min(100, dialog.shownPercent))) + "%"
            textFormat: Text.PlainText
            color: Theme.white
        }
        Label {
            objectName: "progressDetail"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: dialog.titled ? Theme.w(420) : -1
            visible: dialog.shell || dialog.titled || dialog.shownDetail.length > 0
            wrapMode: dialog.titled ? Text.Wrap : Text.NoWrap
            text: dialog.shownDetail
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: Theme.grey
            Binding on font.pixelSize { when: dialog.shell; value: Theme.t(14) }
        }
    }
}
