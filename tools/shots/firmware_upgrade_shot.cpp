// firmware-upgrade-shot: the connection page upgrading a fake arm's firmware, with the arm's
// update service and the maker's update server in this process (its certificate trusted by
// the page's client, nothing else). Saves one picture per step into --out; for xvfb-run.
#include "main/scene_graph_choice.h"
#include "main/station_fonts.h"
#include "main/my_app_state.h"
#include "navigation/progress_model.h"
#include "platform/host_service_registry.h"
#include "providers/core/provider_scope.h"
#include "screens/discovery_screen.h"
#include "support/fake_http_server.h"
#include "support/fake_mdns_browser.h"
#include "support/fake_ota_service.h"
#include "support/qml_test_host.h"
#include "utils/sha256.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

// Plays a whole firmware upgrade against local fakes and photographs it. The fakes are set up
// first, then the main window is loaded, and from there timers and signals drive everything: one
// timer announces the arm, the next starts the upgrade, and the navigator's dialogOpened signal
// handles each dialog that follows. Progress dialogs are watched for moments worth a picture, the
// confirm dialog is accepted, and another kind of dialog is taken as the result and ends the run.
// The lambdas capture locals of main by reference, which works because those locals live until
// exec returns.
void qml_register_types_Quillmoor();

namespace {
// 24 MiB, a whole number of the 1 MiB blocks written below. The manifest states this size, so a
// value that is not a multiple of the block would leave the file shorter than announced.
constexpr qint64 packageSize = 24 << 20;

// Writes the package and hashes the same blocks as it goes, so the returned hex digest matches the
// file without reading it back. The one block is written 24 times.
QString writePackage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qFatal("cannot write the package");
    }
    QByteArray block(1 << 20, '\0');
    for (qsizetype i = 0; i < block.size(); ++i) {
        block[i] = char(i * 31);
    }
    Sha256 digest;
    for (qint64 i = 0; i < packageSize / block.size(); ++i) {
        file.write(block);
        digest.addData(block);
    }
    return digest.hexResult();
}
}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    QCommandLineParser parser;
    QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Loopback address of the fakes."),
                            QStringLiteral("ip"), QStringLiteral("127.0.0.122"));
    QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder for the pictures."), QStringLiteral("dir"),
                           QStringLiteral("/tmp/firmware-shots"));
    parser.addOptions({host, out});
    parser.process(app);
    const QHostAddress address(parser.value(host));
    // Text that does not parse gives a null address, which is not loopback either, so it stops
    // here too.
    if (!address.isLoopback()) {
        qFatal("loopback addresses only");
    }
    const QDir shots(parser.value(out));
    // Creates the folder itself, with its parents, since "." is resolved against it.
    shots.mkpath(QStringLiteral("."));

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();

    // The maker's update server (TLS) and the arm's update service.
    QTemporaryDir files;
    const QString packagePath = files.filePath(QStringLiteral("package.bin"));
    const QString sha = writePackage(packagePath);
    FakeHttpServer cdn;
    // Started before the manifest is built, because the manifest carries a url of this server.
    if (!cdn.startTls(address)) {
        qFatal("%s", qPrintable(cdn.errorText()));
    }
    // The version is above the 1.2.0 that the arm reports, and the digest and size are those of
    // the file just written.
    const Json manifest{{"channel", "stable"},
                        {"version", "1.3.0"},
                        {"arch", "arm64"},
                        {"sha256", sha.toStdString()},
                        {"size", packageSize},
                        {"url", cdn.url(QStringLiteral("/fw.tar.gz")).toString().toStdString()},
                        {"minBootstrapVersion", "1.0.0"},
                        {"changelog", {{"zh", "提升关节控制精度"}, {"en", "Better joint control"}}},
                        {"releaseNotes", {"修复断线重连问题"}}};
    cdn.route(QStringLiteral("/hardware-ota/current/manifest.json"), {200, QByteArray::fromStdString(manifest.dump())});
    // Slowed down so the bar can be caught on the way: 24 MiB in 256 KiB chunks is 96 chunks, at
    // 20 ms each about 1.9 s. The stretch from 40 to 60 percent then lasts about 0.4 s, longer
    // than the 150 ms wait before a picture.
    FakeHttpServer::Reply package;
    package.filePath = packagePath;
    package.behaviour = FakeHttpServer::Behaviour::trickle;
    package.chunkBytes = 256 * 1024;
    package.intervalMs = 20;
    cdn.route(QStringLiteral("/fw.tar.gz"), package);
    FakeOtaService arm;
    arm.script().swVersion = QStringLiteral("1.2.0");
    arm.script().applyingPolls = 2;
    arm.script().downPolls = 2;
    // The same pace as the download, 96 ticks of 20 ms, so the upload bar can be caught halfway as
    // well.
    FakeHttpServer::BodyStream& upload = arm.server().bodyStream(QStringLiteral("/ota/upload"));
    upload.bytesPerTick = 256 * 1024;
    upload.tickMs = 20;
    if (!arm.start(address)) {
        qFatal("port 8890 is taken on %s", qPrintable(address.toString()));
    }

    FakeMdnsBrowserFactory mdns;
    HostServiceRegistry platform;
    platform.mdnsBrowserFactory = &mdns;
    // The scope is given a pointer to the registry, which points to the browser factory. Declared
    // in this order, they are destroyed in reverse, so neither goes before its user.
    ProviderScope scope(&platform);
    qml_register_types_Quillmoor();
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine, QSize(1400, 900));
    if (!window) {
        qFatal("Main.qml did not load");
    }
    window->show();
    auto* appState = window->findChild<MyAppState*>();
    AppNavigator* navigator = appState->navigator();

    int shot = 0;
    // Numbers the pictures in the order they are taken, padded to two digits so they sort by name:
    // the first is "01-card.png".
    auto save = [&](const QString& name) {
        const QString path = shots.filePath(QStringLiteral("%1-%2.png").arg(++shot, 2, 10, QLatin1Char('0')).arg(name));
        window->grabWindow().save(path);
        qInfo().noquote() << "saved" << path;
    };
    // Step texts already photographed, with "-bar" added for a picture taken halfway. One text
    // therefore gives at most two pictures, although changed may fire many times for it.
    QSet<QString> seen;
    QObject::connect(navigator, &AppNavigator::dialogOpened, &app, [&](DialogHandle* handle) {
        const QString title = handle->properties().value(QStringLiteral("title")).toString();
        if (auto* model = qobject_cast<ProgressModel*>(handle->model())) {
            QObject::connect(model, &ProgressModel::changed, &app, [&, model] {
                const QString step = model->detail();
                // A band rather than exactly 50, because progress arrives in jumps and may skip a
                // single value.
                const bool halfway = model->percent() >= 40 && model->percent() <= 60;
                const QString key = step + (halfway ? QStringLiteral("-bar") : QString());
                if ((halfway || model->percent() < 0) && !seen.contains(key)) {
                    seen.insert(key);
                    // The wait lets the window draw the new state. The step and halfway flag are
                    // copied, so the picture is named after the change that asked for it, even if
                    // the model has moved on.
                    QTimer::singleShot(150, &app, [&save, step, halfway] {
                        // Download and upload need the halfway flag: the same step with a negative
                        // percent is saved as "step". The waiting step is named whatever its
                        // percent.
                        save(step.contains(QStringLiteral("下载")) && halfway   ? QStringLiteral("download")
                             : step.contains(QStringLiteral("上传")) && halfway ? QStringLiteral("upload")
                             : step.contains(QStringLiteral("重新上线"))         ? QStringLiteral("waiting")
                                                                                : QStringLiteral("step"));
                    });
                }
            });
            // Progress dialogs are left to close by themselves and must not reach the code below,
            // which would take them for the result and quit.
            return;
        }
        // The dialog may be deleted during the 800 ms wait, so it is held weakly. The title was
        // read beforehand for the same reason.
        QPointer<DialogHandle> dialog(handle);
        QTimer::singleShot(800, &app, [&, dialog, title] {
            save(title == QStringLiteral("固件升级") ? QStringLiteral("confirm") : QStringLiteral("result"));
            // Accepting the confirm dialog lets the upgrade go on. Otherwise, also when the
            // confirm dialog has gone meanwhile, the program quits after its picture.
            if (dialog && title == QStringLiteral("固件升级")) {
                dialog->close(true);
            } else {
                QTimer::singleShot(300, &app, &QGuiApplication::quit);
            }
        });
    });

    // Runs a second after the window is shown, when the page should have asked the factory for the
    // browser that last() returns.
    QTimer::singleShot(1000, &app, [&] {
        ServiceRecord record;
        record.name = QStringLiteral("arm-box");
        record.type = discovery::kServiceType;
        record.host = address.toString();
        record.txt = {{QStringLiteral("ip"), address.toString()},
                      {QStringLiteral("available_sns"), QStringLiteral("[\"DEMO01\"]")},
                      {QStringLiteral("sw_version"), QStringLiteral("1.2.0")},
                      {QStringLiteral("ota_capable"), QStringLiteral("1")},
                      {QStringLiteral("ota_state"), QStringLiteral("idle")},
                      {QStringLiteral("ota_http_port"), QStringLiteral("8890")}};
        mdns.last()->resolved(record);
    });
    QTimer::singleShot(2000, &app, [&] {
        auto* page = window->findChild<DiscoveryScreenState*>();
        if (!page) {
            qFatal("no connection page");
        }
        FirmwareOtaService::Options options;
        options.manifestUri = cdn.url(QStringLiteral("/hardware-ota/current/manifest.json"));
        options.extraCaCertificates = {cdn.certificate()};
        // Set before the upgrade starts, so that it reads the manifest from the local server.
        page->setFirmwareOtaOptions(options);
        save(QStringLiteral("card"));
        // Takes the first card, which needs a row in the list: the record announced a second
        // earlier provides it.
        page->startFirmwareUpgrade(page->cards()->rows().constFirst().key);
    });
    // A limit of two minutes, so a stuck upgrade aborts instead of hanging an unattended run. A
    // finished one quits long before.
    QTimer::singleShot(120000, &app, [] { qFatal("the upgrade did not finish"); });
    return app.exec();
}
