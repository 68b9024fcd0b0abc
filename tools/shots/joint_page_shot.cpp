// joint-page-shot: opens the station already connected to a running fake-arm, as a connect would
// leave it, and shows the joint tab; for screenshots under xvfb. Not part of the test run.
#include "main/scene_graph_choice.h"
#include "main/station_fonts.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "scene3d/viewer.h"
#include "screens/joint_control_screen.h"
#include "support/connected_shell.h"
#include "utils/guarded_zone.h"
#include "utils/large_allocations.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSaveFile>
#include <QTimer>

#include <atomic>
#include <memory>

void qml_register_types_Quillmoor();

namespace {

// For bench/station_cpu: the frames the arm views rendered and the frames the window swapped so
// far, rewritten into `path` ten times a second as "<view frames> <window frames>".
void writeFrameCounts(QQuickWindow* window, const QString& path)
{
    auto swapped = std::make_shared<std::atomic<qint64>>(0);
    // Swaps are signalled on the render thread.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [swapped] { ++*swapped; }, Qt::DirectConnection);
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [window, path, swapped] {
        qint64 viewFrames = 0;
        for (const auto* viewer : window->findChildren<scene3d::Viewer*>()) {
            viewFrames += viewer->framesRendered();
        }
        // Replaced whole, so a reader never finds it half written.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray::number(viewFrames) + ' ' + QByteArray::number(swapped->load()) + '\n');
            file.commit();
        }
    });
    timer->start(100);
}

QCoro::Task<void> connectAndShow(ProviderScope& scope, QQmlApplicationEngine& engine, FakeArmTarget target, bool enable,
                                 QString frameCountFile, QSize size)
{
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target, size);
    if (!window) {
        co_return;
    }
    if (!frameCountFile.isEmpty()) {
        writeFrameCounts(window, frameCountFile);
    }
    auto* appState = window->findChild<MyAppState*>();
    QTimer::singleShot(300, window, [appState] { appState->tapTab(1); });
    if (enable) {
        QTimer::singleShot(1500, window, [window] {
            if (auto* page = window->findChild<JointControlScreenState*>()) {
                page->pressEnable();
                page->moveJoint(2, 30.0);
                page->setJointPressed(2, true);
            }
        });
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The station's own allocator setting, so bench/station_cpu measures what it pays.
    large_allocations::returnToSystemWhenFreed();
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    QCommandLineParser parser;
    QCommandLineOption enable(QStringLiteral("enable"), QStringLiteral("Enable the arm and move J2 to 30°."));
    QCommandLineOption frameCounts(QStringLiteral("frame-counts"),
                                   QStringLiteral("Keep the frames drawn so far in <file> (benchmarks)."),
                                   QStringLiteral("file"));
    QCommandLineOption windowSize(QStringLiteral("window"), QStringLiteral("Window size, <width>x<height>."),
                                  QStringLiteral("size"), QStringLiteral("1400x900"));
    const FakeArmTarget target = parseFakeArmTarget(parser, {enable, frameCounts, windowSize});
    const QStringList sides = parser.value(windowSize).split(u'x');
    const QSize size = sides.size() == 2 ? QSize(sides[0].toInt(), sides[1].toInt()) : QSize();
    if (size.isEmpty()) {
        qFatal("--window takes <width>x<height>");
    }

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();

    qml_register_types_Quillmoor();
    ProviderScope scope;
    QQmlApplicationEngine engine;
    guarded_zone::spawn(connectAndShow(scope, engine, target, parser.isSet(enable), parser.value(frameCounts), size));
    return app.exec();
}
