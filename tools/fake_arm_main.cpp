// fake-arm: the test fake as a program, so a person can try the station without an arm.
#include "support/fake_arm.h"
#include "support/fake_arm_announcer.h"
#include "support/fake_arm_motion.h"
#include "support/fake_arm_camera.h"
#include "support/fake_ota_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>

#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The two ends of a socket pair: the signal handler writes to [0] and the event loop watches [1].
// They are global because a lambda passed to std::signal becomes a plain function pointer and
// cannot capture. Both stay -1 until socketpair() succeeds at the end of main, and the handlers
// are installed only after that.
int g_signalPipe[2] = {-1, -1};
}  // namespace

// Options are turned into objects in dependency order: the arm first, then the camera model that
// refers to it, then motion, announcer and update service. All are locals of main, so they live
// until the event loop returns and are destroyed in reverse order, each before the arm it uses.
// Rejected option values return 2; an arm or update service that cannot start returns 1.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in arm on a loopback address"));
    parser.addHelpOption();
    QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Address to bind (loopback)."), QStringLiteral("ip"),
                            QStringLiteral("127.0.0.2"));
    QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Arm serial."), QStringLiteral("serial"),
                              QStringLiteral("DEMO01"));
    QCommandLineOption rate(QStringLiteral("rate"), QStringLiteral("State frames per second."), QStringLiteral("hz"),
                            QStringLiteral("50"));
    // No default is given to the parser because the fallback depends on --serial; it is put
    // together further down, once the serial is known.
    QCommandLineOption name(QStringLiteral("name"), QStringLiteral("mDNS service name (default fake-arm-<serial>)."),
                            QStringLiteral("name"));
    QCommandLineOption version(QStringLiteral("sw-version"), QStringLiteral("Firmware version announced."),
                               QStringLiteral("version"), QStringLiteral("1.0.0"));
    QCommandLineOption displayName(QStringLiteral("display-name"), QStringLiteral("The arm's own name."),
                                   QStringLiteral("name"));
    QCommandLineOption noAnnounce(QStringLiteral("no-announce"), QStringLiteral("Do not announce over mDNS."));
    QCommandLineOption reply(QStringLiteral("reply"),
                             QStringLiteral("Answer a control request type with a JSON text, or with nothing "
                                            "(\"silence\"); may be repeated, e.g. "
                                            "--reply 'select_sn={\"type\":\"select_error\",\"reason\":\"invalid_sn\"}'."),
                             QStringLiteral("type=json"));
    QCommandLineOption follow(QStringLiteral("follow"),
                              QStringLiteral("Move as commanded (joints, pose, gripper, hand guiding in "
                                             "zero-gravity mode) instead of the built-in sweep."));
    QCommandLineOption camera(QStringLiteral("camera"),
                              QStringLiteral("Run the camera runtimes: preview on 8892, capture on 8894, started and "
                                             "stopped over the control service."));
    QCommandLineOption cameraReady(QStringLiteral("camera-ready-ms"),
                                   QStringLiteral("Time a started camera runtime takes to be ready."),
                                   QStringLiteral("ms"), QStringLiteral("1500"));
    QCommandLineOption frameSize(QStringLiteral("frame-size"), QStringLiteral("Camera frame size."),
                                 QStringLiteral("WxH"), QStringLiteral("640x360"));
    QCommandLineOption still(QStringLiteral("still"), QStringLiteral("Stream an arm standing still."));
    QCommandLineOption ota(QStringLiteral("ota"), QStringLiteral("Serve the firmware-update service on 8890."));
    QCommandLineOption otaFinal(QStringLiteral("ota-final"),
                                QStringLiteral("State an upgrade ends in: success, failed or rolled_back."),
                                QStringLiteral("state"), QStringLiteral("success"));
    QCommandLineOption otaDownPolls(QStringLiteral("ota-down-polls"),
                                    QStringLiteral("Status polls refused while the arm restarts."), QStringLiteral("k"),
                                    QStringLiteral("3"));
    QCommandLineOption otaRefuse(QStringLiteral("ota-refuse"),
                                 QStringLiteral("Refuse a step (preflight, upload, apply) with a reason code; "
                                                "may be repeated, e.g. --ota-refuse preflight=busy."),
                                 QStringLiteral("step=reason"));
    QCommandLineOption fault(QStringLiteral("fault"),
                             QStringLiteral("With --follow, misbehave: stall (the pose stops short of a set_tf "
                                            "target), silence (no state frames), negq (the quaternion reported "
                                            "negated), freeze-on-hold (locks up on the first hold command)."),
                             QStringLiteral("fault"), QStringLiteral("none"));
    parser.addOptions({host, serial, rate, name, version, displayName, noAnnounce, reply, follow, camera, cameraReady,
                       frameSize, still, ota, otaFinal, otaDownPolls, otaRefuse, fault});
    // Ends the program itself for --help or an unknown option, so every option has to be added
    // before this call. Values are not checked here; each is checked where it is used.
    parser.process(app);

    FakeArm::Options options;
    options.host = QHostAddress(parser.value(host));
    options.serial = parser.value(serial);
    // The text is parsed as an address and not looked up, so a host name such as "localhost" gives
    // a null address and is refused as well. This check comes before anything binds, and the
    // update service later reuses the same checked address.
    if (options.host.isNull() || !options.host.isLoopback()) {
        qCritical() << "fake-arm binds loopback addresses only";
        return 2;
    }
    FakeArm arm(options);
    arm.scriptConnectAcks();
    arm.setEchoDisplayName(true);
    for (const QString& item : parser.values(reply)) {
        // Splits at the first '=' only, so the JSON may contain more of them. For select_sn={...}
        // eq is 9, the type is the first 9 characters and the body starts at index 10. A missing
        // '=' gives -1 and an empty type gives 0; both are refused.
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            qCritical().noquote() << "bad --reply:" << item;
            return 2;
        }
        const QString type = item.left(eq);
        const QString body = item.mid(eq + 1);
        if (body == QLatin1String("silence")) {
            // The word silence is tested before parsing because it is not JSON; an empty script
            // stands for giving no answer.
            arm.script(type, ControlScript{});
            continue;
        }
        auto json = json_read::parse(body);
        if (!json) {
            qCritical().noquote() << "--reply is not JSON:" << body;
            return 2;
        }
        arm.scriptReply(type, *json);
    }
    std::unique_ptr<FakeArmCamera> cameraModel;
    if (parser.isSet(camera)) {
        FakeArmCamera::Options cameraOptions;
        // Text that is not a number becomes 0, and a negative delay is raised to 0.
        cameraOptions.readyDelayMs = std::max(0, parser.value(cameraReady).toInt());
        const QStringList size = parser.value(frameSize).split(QLatin1Char('x'));
        // value() yields an empty string for a missing part, which converts to 0, so "640" becomes
        // 640 by 0 and fails the range check below instead of reading past the list. The separator
        // is a lower-case x: "640X360" stays in one piece and is refused too.
        cameraOptions.frameSize = QSize(size.value(0).toInt(), size.value(1).toInt());
        if (cameraOptions.frameSize.width() < 64 || cameraOptions.frameSize.height() < 64
            || cameraOptions.frameSize.width() > 4096 || cameraOptions.frameSize.height() > 4096) {
            qCritical().noquote() << "bad --frame-size:" << parser.value(frameSize);
            return 2;
        }
        // Built before arm.start(), so the model is in place before the first client can connect.
        // It stays null without --camera.
        cameraModel = std::make_unique<FakeArmCamera>(arm, cameraOptions);
        // Control requests are printed only with --camera; motion commands are printed in either
        // case by the connection made after the start.
        QObject::connect(&arm, &FakeArm::controlRequestReceived, &app, [](const Json& request) {
            qInfo().noquote() << QStringLiteral("control:") << QString::fromStdString(request.dump());
        });
    }
    if (!arm.start()) {
        qCritical().noquote() << arm.errorString();
        return 1;
    }
    QObject::connect(&arm, &FakeArm::commandReceived, &app, [](const Json& command) {
        qInfo().noquote() << QStringLiteral("command:") << QString::fromStdString(command.dump());
    });
    // A rate that is zero, negative or not a number falls back to 50.
    const double hz = parser.value(rate).toDouble() > 0 ? parser.value(rate).toDouble() : 50.0;
    FakeArmMotion::Options motionOptions;
    // The frame rate becomes a whole number of milliseconds per step: 50 Hz gives 20, 30 Hz gives
    // 33 (cut down from 33.3). Above 1000 Hz the division would give 0, so 1 ms is the floor.
    motionOptions.stepMs = std::max(1, int(1000.0 / hz));
    const auto motionFault = FakeArmMotion::faultFromName(parser.value(fault));
    // Two cases are refused: a name that is no known fault, and a real fault without --follow,
    // since only the attached motion model could act it out. The default "none" passes either way.
    if (!motionFault || (*motionFault != FakeArmMotion::Fault::none && !parser.isSet(follow))) {
        qCritical().noquote() << "bad --fault (stall, silence, negq, freeze-on-hold; with --follow):"
                              << parser.value(fault);
        return 2;
    }
    motionOptions.fault = *motionFault;
    FakeArmMotion motion(motionOptions);
    // Exactly one source streams state frames. With --follow the motion model drives the arm at
    // stepMs; otherwise the arm runs its own stream at hz. --still is read only in the second
    // case.
    if (parser.isSet(follow)) {
        motion.attach(arm);
        motion.startStreaming();
    } else {
        arm.setStreamStill(parser.isSet(still));
        arm.startStreaming(hz);
    }
    qInfo().noquote() << QStringLiteral("fake arm %1 on %2 (8888 control, 8889 link)")
                             .arg(options.serial, options.host.toString());

    const QString serviceName =
        parser.isSet(name) ? parser.value(name) : QStringLiteral("fake-arm-") + options.serial;
    FakeArmAnnouncer announcer(arm, serviceName, parser.value(version));
    // Extra announcement entries, filled by the options below. The map must outlive the event loop
    // because the upgrade handler keeps a reference to it and sends it again as a whole.
    QMap<QString, QString> txt;
    if (parser.isSet(displayName)) {
        txt.insert(QStringLiteral("display_name_") + options.serial, parser.value(displayName));
    }
    FakeOtaService otaService;
    if (parser.isSet(ota)) {
        FakeOtaService::Script& script = otaService.script();
        script.swVersion = parser.value(version);
        script.finalState = parser.value(otaFinal);
        script.downPolls = parser.value(otaDownPolls).toInt();
        for (const QString& item : parser.values(otaRefuse)) {
            // The first field is the step and everything after the first '=' is the reason, so
            // preflight=busy gives "preflight" and "busy". The map holds one reason per step.
            script.refusals.insert(item.section(QLatin1Char('='), 0, 0), item.section(QLatin1Char('='), 1));
        }
        if (!otaService.start(options.host)) {
            qCritical().noquote() << otaService.server().errorString();
            return 1;
        }
        txt.insert(QStringLiteral("ota_capable"), QStringLiteral("1"));
        // The port is read back from the running server, which is why these entries are added only
        // after start() has succeeded.
        txt.insert(QStringLiteral("ota_http_port"), QString::number(otaService.server().serverPort()));
        // After an upgrade the arm announces its new version, as a restarted arm does.
        QObject::connect(&otaService, &FakeOtaService::upgraded, &announcer, [&announcer, &txt](const QString& now) {
            txt.insert(QStringLiteral("sw_version"), now);
            announcer.refresh(txt);
        });
        qInfo().noquote() << QStringLiteral("firmware update service on %1:8890").arg(options.host.toString());
    }
    if (!txt.isEmpty()) {
        // Done before start(), so the first announcement can already carry these entries.
        announcer.refresh(txt);
    }
    if (!parser.isSet(noAnnounce)) {
        // A failed announcement is only a warning: the arm is already listening and can still be
        // reached by its address.
        try {
            announcer.start();
            qInfo().noquote() << QStringLiteral("announced as \"%1\" (_armcontrol._tcp, loopback only)").arg(serviceName);
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("not announced over mDNS: ") + QString::fromUtf8(e.what());
        }
    }

    // Leave through the event loop so that the announcement is withdrawn: the handler only
    // writes a byte, the loop reads it and quits.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        // The notifier is local to this block, so the event loop has to run inside the block too;
        // after leaving it, a signal would no longer be noticed. The byte is never read, as the
        // first activation already quits.
        QSocketNotifier notifier(g_signalPipe[1], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        for (int sig : {SIGINT, SIGTERM}) {
            std::signal(sig, [](int) {
                const char byte = 1;
                // write() may be called from a signal handler, while most Qt calls, quit()
                // included, may not.
                [[maybe_unused]] const auto n = ::write(g_signalPipe[0], &byte, 1);
            });
        }
        return app.exec();
    }
    // Reached only if the socket pair could not be made. No handlers are installed then, so SIGINT
    // and SIGTERM keep their default action and end the process at once.
    return app.exec();
}
