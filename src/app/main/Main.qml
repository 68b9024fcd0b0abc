import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    visible: false
    width: 1200
    height: 800
    color: "#020617"

    MyApp {
        anchors.fill: parent
    }
}
