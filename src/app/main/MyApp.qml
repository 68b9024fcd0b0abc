import QtQuick

Item {
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: "#020617" }
            GradientStop { position: 1; color: "#0F172A" }
        }
    }
}
