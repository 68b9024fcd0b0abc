// Shows Arm3DView in a window with a moving joint stream, to look at under xvfb-run:
//   arm_view_preview [gripper: none|T3|T3S] [seconds]
// Not a test case; it is built beside the tests and quits by itself.
#include "main/scene_graph_choice.h"
#include "providers/device_config_provider.h"
#include "providers/highlight_provider.h"
#include "providers/robot_provider.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QTimer>

#include <cmath>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    ProviderScope scope;
    const QString gripper = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("T3");
    DeviceConfig config;
    if (gripper != QLatin1String("none")) {
        config.gripperEnabled = true;
        config.gripperModel = gripper == QLatin1String("T3S") ? GripperModel::compactParallel : GripperModel::standardParallel;
    }
    scope.set(deviceConfigProvider, config);
    // A highlight set before the model is bound shows once it changes: set it after a moment.
    QTimer::singleShot(3000, &app, [&scope] { scope.set(currentHighlightedJointProvider, std::optional<int>(2)); });

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(R"(
import QtQuick
import QtQuick.Window
import Quillmoor
Window {
    width: 1200; height: 800; visible: true; color: "#020617"
    Arm3DView { anchors.fill: parent; anchors.margins: 20 }
}
)");
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    QTimer stream;
    int tick = 0;
    QObject::connect(&stream, &QTimer::timeout, [&] {
        const double t = ++tick * 0.02;
        JointStates states;
        const double q[6] = {0.8 * std::sin(t), 0.6 + 0.3 * std::sin(1.3 * t), 2.1 - 0.8 * (1 + std::sin(0.7 * t)) / 2,
                             std::sin(0.9 * t), 0.7 * std::sin(1.1 * t), t};
        for (int i = 0; i < 6; ++i) {
            MotorState m;
            m.position = q[i];
            states.insert(i + 1, m);
        }
        scope.get(jointStatesProvider).updateAll(states);
        MotorState g;
        g.position = 1.1 + 1.09 * std::sin(t);
        scope.set(gripperStateProvider, std::optional<MotorState>(g));
    });
    stream.start(20);
    const int seconds = argc > 2 ? QString::fromLatin1(argv[2]).toInt() : 30;
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}
