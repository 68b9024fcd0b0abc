// vr-page-shot: the station connected to a running fake-arm with the VR page open, its server on
// a loopback address (--vr-host) and the beacon sent to that address's --beacon-port; run
// tools/fake-headset against it. For screenshots under xvfb.
#include "main/scene_graph_choice.h"
#include "main/station_fonts.h"
#include "main/my_app_state.h"
#include "navigation/app_navigator.h"
#include "providers/core/provider_scope.h"
#include "providers/vr_provider.h"
#include "services/vr_link_settings.h"
#include "support/connected_shell.h"
#include "utils/guarded_zone.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

// Declared at global scope on purpose: inside the unnamed namespace below, it would name a
// different function and fail to link.
void qml_register_types_Quillmoor();

namespace {

// Finishes once the timer is set, so the lambda must not refer to this frame's locals: appState is
// copied. The scope is a reference to main's object, which lives until exec() has returned.
QCoro::Task<void> connectAndShow(ProviderScope& scope, QQmlApplicationEngine& engine, FakeArmTarget target)
{
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target);
    auto* appState = window->findChild<MyAppState*>();
    QTimer::singleShot(300, window, [appState, &scope] {
        // Switched on before the push, so the page is built with VR already enabled.
        scope.set(vrGlobalEnabledProvider, true);
        AppNavigator* navigator = appState->navigator();
        navigator->push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/VRTeleoperationScreen.qml")),
                        {{QStringLiteral("navigator"), QVariant::fromValue(navigator)}});
    });
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    QCommandLineParser parser;
    const QCommandLineOption vrHost(QStringLiteral("vr-host"), QStringLiteral("Loopback address of the VR server."),
                                    QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption beaconPort(QStringLiteral("beacon-port"), QStringLiteral("Beacon port on that address."),
                                        QStringLiteral("port"), QStringLiteral("18898"));
    // The two extra options are handed over with the parser here, so their values can be read only
    // after this call.
    const FakeArmTarget target = parseFakeArmTarget(parser, {vrHost, beaconPort});
    const QHostAddress host(parser.value(vrHost));
    if (!host.isLoopback()) {
        // qFatal() aborts the program, so neither the server settings nor the connection are
        // reached with another address.
        qFatal("the VR server binds loopback addresses only here");
    }

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();

    qml_register_types_Quillmoor();
    ProviderScope scope;
    VrLinkSettings settings;
    settings.bindAddress = host;
    settings.beaconPort = quint16(parser.value(beaconPort).toUInt());
    // Ignores its argument and returns just the one host, so the beacon's targets stay on the
    // loopback address. The host is captured by value because the settings keep this function.
    settings.beaconTargets = [host](const QString&) { return QList<QHostAddress>{host}; };
    // Set before the coroutine builds the shell, so the first reader of the provider already gets
    // the loopback settings.
    scope.set(vrLinkSettingsProvider, settings);
    // Declared after the scope and so destroyed before it, while the providers still exist.
    QQmlApplicationEngine engine;
    guarded_zone::spawn(connectAndShow(scope, engine, target));
    return app.exec();
}
