/*
 * Runs the robot connect flow against a scripted fake arm and checks both ends: the requests the
 * arm received, and the notices, dialogs and provider values the flow left behind. A test builds a
 * HandshakeFixture, scripts the arm's replies to set_config and select_sn, starts the arm, then
 * runs the connect coroutine to its end. The fixture's scope, UI recorder and quick access store
 * are the shared state the assertions read afterwards. Effects on the arm's side may land after
 * the flow returns, so several of those are polled with QTRY macros. A few tests leave the arm
 * unstarted on purpose, to get a refused, silent or unused peer.
 */
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "services/robot_connect_flow.h"
#include "services/robot_quick_access_service.h"
#include "support/fake_arm.h"
#include "support/nested_json.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// Records what the flow shows; dialogs are closed through their own handle.
class RecordingUi : public ConnectUi {
public:
    // The flow owns the dialog through the returned unique_ptr, so the dialog keeps only a plain
    // pointer to the recorder, which has to outlive it.
    struct Dialog : ConnectingDialog {
        RecordingUi* ui;
        explicit Dialog(RecordingUi* u) : ui(u) {}
        // A counter instead of a flag, so closing twice would show as 2 where the tests expect
        // exactly 1.
        void close() override { ++ui->dialogsClosed; }
    };
    std::unique_ptr<ConnectingDialog> showConnectingDialog(const QString& headline, const QString& detail) override
    {
        headlines << headline;
        details << detail;
        return std::make_unique<Dialog>(this);
    }
    void showNotice(const QString& text, NoticeKind kind, int durationMs) override
    {
        notices << text;
        kinds << kind;
        durations << durationMs;
    }
    // Answers at once without suspending, so a test has to set `choice` before it runs the flow.
    // Left alone, `choice` is empty and acts as a cancelled dialog. Titles and messages pile up
    // over calls, while `offered` keeps only the latest list.
    QCoro::Task<std::optional<QString>> chooseAddress(const QString& title, const QString& message,
                                                      const QStringList& addresses) override
    {
        chooserTitles << title;
        chooserMessages << message;
        offered = addresses;
        co_return choice;
    }

    QStringList headlines, details, notices, chooserTitles, chooserMessages, offered;
    QList<NoticeKind> kinds;
    QList<int> durations;
    int dialogsClosed = 0;
    std::optional<QString> choice;
};

// The parse result is dereferenced directly, so the literal must be valid JSON. Frames that are
// meant to be malformed go in as the raw text in a ControlStep's second member.
Json msg(const char* text)
{
    return *json_read::parse(std::string_view(text));
}

// Waits that answers must beat stay long, so a loaded machine never turns a reply into a
// timeout; the cases about a wait running out shorten that one wait (`expiring`).
ConnectTimings fastTimings()
{
    ConnectTimings t;
    t.configWait = 5000ms;
    t.configPoll = 50ms;
    t.selectWait = 5000ms;
    t.linkOpenLimit = 5000ms;
    // get_status goes out when the settle ends, open or not (as the product does): the link must
    // open first, which takes a loaded sanitizer build more than 50 ms.
    t.linkSettle = testwait::scaled(150ms);
    return t;
}

// Has to stay well below the 1200 ms delay of the "late config ack" row: the wait ends at 500 ms,
// about 700 ms before that ack is sent.
constexpr std::chrono::milliseconds expiring{500};

// Members are initialised in declaration order, and `flow` is constructed from `scope` and `ui`,
// so both must stay above it. Destruction runs the other way, so the flow goes first and the
// temporary directory last.
struct HandshakeFixture {
    QTemporaryDir dir;
    ProviderScope scope;
    RecordingUi ui;
    FakeArm arm{FakeArm::Options{testHost(), 8888, 8889, QStringLiteral("SN-7")}};
    RobotQuickAccessService quickAccess{QString()};
    RobotConnectFlow flow;
    int connectedCalls = 0;

    // `quickAccess` gets its real directory only in the body, where the service is replaced by one
    // on the temporary path. The hooks capture `this`, so they are valid only while the fixture
    // stays where it was built.
    explicit HandshakeFixture(ConnectTimings timings = fastTimings()) : quickAccess(QString()), flow(scope, ui, timings)
    {
        scope.set(settingsDirProvider, dir.path());
        quickAccess = RobotQuickAccessService(dir.path());
        // Loads the whole state, changes one field and writes it back, so other stored quick
        // access values survive a connect.
        flow.markLastConnectedSerial = [this](const QString& serial) {
            RobotQuickAccessState state = quickAccess.loadState();
            state.lastConnectedSerial = serial;
            quickAccess.saveState(state);
        };
        flow.onConnected = [this] { ++connectedCalls; };
    }

    // The default display name equals the serial, and the expected texts depend on that: "SN-7"
    // gives the headline "正在连接机械臂 SN-7", while a real name such as "左臂" gives "正在连接 左臂".
    ConnectRequest request(QString displayName = QStringLiteral("SN-7")) const
    {
        return {testHost().toString(), QStringLiteral("SN-7"), std::move(displayName), QStringLiteral("工位"),
                std::nullopt, QStringLiteral("1.2.0")};
    }

    // Blocks until the coroutine has finished, so the flow's own results can be compared directly
    // afterwards. The result is true only for an established connection; refusals and failures
    // both give false.
    bool connect(ConnectRequest r) { return runTask(flow.connectToArm(std::move(r))); }
};
}  // namespace

class TestConnectHandshake : public QObject {
    Q_OBJECT
private slots:
    // Each row lists the frames the arm plays after set_config and after select_sn. A step is a
    // JSON message, or raw text in the second member, with an optional delay in milliseconds as
    // the third.
    void success_data()
    {
        QTest::addColumn<QList<ControlStep>>("configSteps");
        QTest::addColumn<QList<ControlStep>>("selectSteps");
        const QList<ControlStep> ack{ControlStep{msg(R"({"type":"config_ack"})")}};
        QTest::newRow("started") << ack << QList<ControlStep>{ControlStep{msg(R"({"type":"select_ack","status":"started"})")}};
        QTest::newRow("already started")
            << ack << QList<ControlStep>{ControlStep{msg(R"({"type":"select_ack","status":"already_started"})")}};
        // None of the odd frames may end a wait: text that is not JSON, an array instead of an
        // object, a numeric type, an error with a numeric reason. The valid ack follows 100 ms
        // later and must still count. The selection phase does the same with a numeric status.
        QTest::newRow("noise before the acks")
            << QList<ControlStep>{ControlStep{{}, QStringLiteral("garbage")}, ControlStep{msg("[1]")},
                                  ControlStep{msg(R"({"type":5})")}, ControlStep{msg(R"({"type":"error","reason":5})")},
                                  ControlStep{msg(R"({"type":"config_ack"})"), {}, 100}}
            << QList<ControlStep>{ControlStep{msg(R"({"type":"select_ack","status":7})")},
                                  ControlStep{msg(R"({"type":"select_ack","status":"started"})")}};
        // Both acks answer set_config, with the select ack first, and select_sn itself gets no
        // reply. The flow therefore has to remember a select ack that arrives while it is still
        // waiting for the configuration ack; dropping it would run into the selection timeout.
        QTest::newRow("select ack before config ack")
            << QList<ControlStep>{ControlStep{msg(R"({"type":"select_ack","status":"started"})")},
                                  ControlStep{msg(R"({"type":"config_ack"})"), {}, 50}}
            << QList<ControlStep>{};
    }
    void success()
    {
        QFETCH(QList<ControlStep>, configSteps);
        QFETCH(QList<ControlStep>, selectSteps);
        HandshakeFixture f;
        f.arm.script(QStringLiteral("set_config"), ControlScript{configSteps});
        f.arm.script(QStringLiteral("select_sn"), ControlScript{selectSteps});
        QVERIFY2(f.arm.start(), qPrintable(f.arm.errorString()));
        DeviceConfig config;
        config.cameraConnectionMode = CameraConnectionMode::disconnected;
        // Saved under the serial the request uses, before connecting. The same configuration must
        // then show up twice: as the set_config payload and as camera_connection_mode in the
        // published record.
        f.scope.get(robotDeviceConfigsProvider).saveConfigForSerial(config, QStringLiteral("SN-7"));

        QVERIFY(f.connect(f.request()));

        // The requests, in order, with the arm's stored configuration.
        QCOMPARE(f.arm.controlRequests().size(), 2);
        const Json setConfig = f.arm.controlRequests().at(0);
        QVERIFY(setConfig["type"] == "set_config");
        QVERIFY(setConfig["config"] == config.buildPayload());
        // Comparing the dumped text is stricter than comparing fields: an extra key or a different
        // key order fails too.
        QCOMPARE(QByteArray::fromStdString(f.arm.controlRequests().at(1).dump()),
                 QByteArray(R"({"type":"select_sn","sn":"SN-7"})"));

        // Published state.
        QCOMPARE(f.scope.read(connectionStatusProvider), QStringLiteral("已连接"));
        const auto record = f.scope.read(selectedRobotProvider);
        QVERIFY(record);
        QCOMPARE(record->value("ws_port"), QStringLiteral("8889"));
        QCOMPARE(record->value("camera_connection_mode"), QStringLiteral("disconnected"));
        QCOMPARE(record->value("ip"), testHost().toString());
        const RobotCommunicatorPtr link = f.scope.read(communicatorProvider);
        QVERIFY(link);
        QCOMPARE(link->serial(), QStringLiteral("SN-7"));

        // The working link sent its serial and get_status; the control link is closed.
        QTRY_COMPARE(f.arm.serialFrames(), QStringList{"SN-7"});
        QTRY_COMPARE(f.arm.commands().size(), 1);
        QVERIFY(f.arm.commands().first() == msg(R"({"type":"get_status"})"));
        // The flow closes its control socket, but the arm notices that only when its own events
        // run, so the count is polled down to 0.
        QTRY_COMPARE(f.arm.openControlClients(), 0);
        QCOMPARE(f.arm.openLinkClients(), 1);

        QCOMPARE(*f.quickAccess.loadState().lastConnectedSerial, QStringLiteral("SN-7"));
        QCOMPARE(f.ui.headlines, QStringList{"正在连接机械臂 SN-7"});
        QCOMPARE(f.ui.details, QStringList{"正在启动机械臂驱动进程\n通常需要 5-15 秒，请耐心等待"});
        QCOMPARE(f.ui.notices, QStringList{"已连接机械臂，开始控制吧"});
        QCOMPARE(f.ui.dialogsClosed, 1);
        QCOMPARE(f.connectedCalls, 1);

        // Only "已连接" blocks a new connect.
        QVERIFY(!f.connect(f.request()));
        // Still 1 after the second attempt, which shows it was turned away before a socket was
        // opened.
        QCOMPARE(f.arm.controlConnections(), 1);
        // A successful connect leaves the working link open in the provider, so the test disposes
        // of it while the arm and the scope still exist.
        runTask(link->dispose());
    }

    void failures_data()
    {
        QTest::addColumn<QList<ControlStep>>("configSteps");
        QTest::addColumn<QList<ControlStep>>("selectSteps");
        // The expected text also steers failures(), which picks the wait to shorten by comparing
        // it. A new timeout row needs one of the two texts known there, or it sits through the
        // full 5000 ms.
        QTest::addColumn<QString>("message");
        const QList<ControlStep> ack{ControlStep{msg(R"({"type":"config_ack"})")}};
        auto one = [](const char* text) { return QList<ControlStep>{ControlStep{msg(text)}}; };
        QTest::newRow("invalid sn") << ack << one(R"({"type":"select_error","reason":"invalid_sn"})")
                                    << "没有找到这台机械臂，请刷新列表后重试。";
        // Non-empty details override the reason: "invalid_sn" alone gives the "not found" text,
        // but with {"known":[]} attached the generic failure text appears. The next row marks the
        // border, where an empty details string counts as no details.
        QTest::newRow("invalid sn with details")
            << ack << one(R"({"type":"select_error","reason":"invalid_sn","details":{"known":[]}})")
            << "连接没有成功，请稍后再试。";
        QTest::newRow("empty details keep the reason")
            << ack << one(R"({"type":"select_error","reason":"invalid_sn","details":""})")
            << "没有找到这台机械臂，请刷新列表后重试。";
        QTest::newRow("config timeout during selection")
            << ack << one(R"({"type":"select_error","reason":"config_timeout"})")
            << "设备准备超时了，请确认机械臂已开机后再重试。";
        QTest::newRow("startup failed") << ack << one(R"({"type":"error","reason":"startup_failed_or_timeout"})")
                                        << "机械臂没有顺利启动，请检查供电、急停和硬件连接后再试。";
        QTest::newRow("select error without reason") << ack << one(R"({"type":"select_error"})")
                                                     << "连接没有成功，请稍后再试。";
        // Nested far too deep to be a reply: dropped like malformed text, and the next reply decides.
        QTest::newRow("deeply nested details")
            << ack
            << QList<ControlStep>{ControlStep{{}, QString::fromLatin1(R"({"type":"select_error","reason":"config_timeout","details":)"
                                                                       + nestedJsonArray() + '}')},
                                  ControlStep{msg(R"({"type":"select_error","reason":"invalid_sn"})"), {}, 50}}
            << "没有找到这台机械臂，请刷新列表后重试。";
        // Only "started" and "already_started" count as success. Any other status string ends with
        // the same message as no answer at all, so this row runs with the shortened selection
        // wait.
        QTest::newRow("unknown select status") << ack << one(R"({"type":"select_ack","status":"failed"})")
                                               << "连接超时了，请确认机械臂已开机，并和当前电脑在同一网络后重试。";
        QTest::newRow("silent selection") << ack << QList<ControlStep>{}
                                          << "连接超时了，请确认机械臂已开机，并和当前电脑在同一网络后重试。";
        // While configuring, an error without a reason falls back to "config_error" behind the
        // configuration prefix, unlike the generic text used during selection.
        QTest::newRow("error without reason during configuration")
            << one(R"({"type":"error"})") << QList<ControlStep>{} << "设备配置下发失败：config_error";
        QTest::newRow("silent configuration") << QList<ControlStep>{} << QList<ControlStep>{}
                                              << "设备配置下发失败：config_timeout";
        // The ack is due at 1200 ms but the wait ends at 500 ms, so the scripted select ack must
        // not rescue the connect.
        QTest::newRow("late config ack")
            << QList<ControlStep>{ControlStep{msg(R"({"type":"config_ack"})"), {}, 1200}}
            << one(R"({"type":"select_ack","status":"started"})") << "设备配置下发失败：config_timeout";
        // Both frames are sent without delay, so they can be in before the flow's next 50 ms poll.
        // The error must win over the ack, and its known reason gives the specific text without
        // the configuration prefix.
        QTest::newRow("ack and error before the next look")
            << QList<ControlStep>{ControlStep{msg(R"({"type":"config_ack"})")},
                                  ControlStep{msg(R"({"type":"error","reason":"invalid_sn"})")}}
            << one(R"({"type":"select_ack","status":"started"})") << "没有找到这台机械臂，请刷新列表后重试。";
    }
    void failures()
    {
        QFETCH(QList<ControlStep>, configSteps);
        QFETCH(QList<ControlStep>, selectSteps);
        QFETCH(QString, message);
        ConnectTimings timings = fastTimings();
        // Only the wait a row expects to run out is cut to 500 ms. The others keep 5000 ms, so a
        // slow machine cannot produce the wrong timeout message.
        if (message == QStringLiteral("设备配置下发失败：config_timeout")) {
            timings.configWait = expiring;
        } else if (message == QStringLiteral("连接超时了，请确认机械臂已开机，并和当前电脑在同一网络后重试。")) {
            timings.selectWait = expiring;
        }
        HandshakeFixture f(timings);
        f.arm.script(QStringLiteral("set_config"), ControlScript{configSteps});
        f.arm.script(QStringLiteral("select_sn"), ControlScript{selectSteps});
        QVERIFY(f.arm.start());
        f.scope.set(connectionStatusProvider, QStringLiteral("连接失败"));  // a failed state does not block

        QVERIFY(!f.connect(f.request(QStringLiteral("左臂"))));
        QCOMPARE(f.ui.notices, QStringList{message});
        QCOMPARE(f.ui.kinds.first(), NoticeKind::error);
        QCOMPARE(f.ui.durations.first(), 6000);
        QCOMPARE(f.ui.headlines, QStringList{"正在连接 左臂"});
        QCOMPARE(f.ui.dialogsClosed, 1);
        QCOMPARE(f.scope.read(connectionStatusProvider), QStringLiteral("连接失败"));
        // The failure path leaves the published state and the last serial alone, and no link open.
        QVERIFY(!f.scope.read(selectedRobotProvider));
        QVERIFY(!f.scope.read(communicatorProvider));
        QVERIFY(!f.quickAccess.loadState().lastConnectedSerial);
        QTRY_COMPARE(f.arm.openControlClients(), 0);
        QCOMPARE(f.arm.openLinkClients(), 0);
        QCOMPARE(f.connectedCalls, 0);
    }

    void refusedConnection()
    {
        // The fixture constructs the arm but start() is not called, so the connection to port 8888
        // is refused.
        HandshakeFixture f;  // nothing listens
        QVERIFY(!f.connect(f.request()));
        QCOMPARE(f.ui.notices.size(), 1);
        QVERIFY2(f.ui.notices.first().startsWith(QStringLiteral("无法连接到 ")), qPrintable(f.ui.notices.first()));
        // The reason in Chinese; Qt's English words go to the log.
        QVERIFY2(f.ui.notices.first().endsWith(QStringLiteral(": 连接被拒绝")), qPrintable(f.ui.notices.first()));
        QCOMPARE(f.scope.read(connectionStatusProvider), QStringLiteral("连接失败"));
        QCOMPARE(f.ui.dialogsClosed, 1);
    }

    void silentPeerIsBounded()
    {
        ConnectTimings timings = fastTimings();
        timings.linkOpenLimit = expiring;
        HandshakeFixture f(timings);
        // The fixture's own arm stays unstarted, which leaves port 8888 free for this server.
        QTcpServer server;  // accepts TCP, never answers the WebSocket handshake
        QVERIFY(server.listen(testHost(), 8888));
        QList<QTcpSocket*> held;
        // Accepted sockets are collected so their state can be checked at the end. They are
        // children of the server and are deleted with it, so the list does not own them.
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                held << s;
            }
        });
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!f.connect(f.request()));
        // The limit is 500 ms, so ending below 5000 ms shows that the shortened limit was applied,
        // with plenty of room for a loaded machine.
        QVERIFY(elapsed.elapsed() < 5000);
        QCOMPARE(f.ui.notices.size(), 1);
        QVERIFY2(f.ui.notices.first().contains(QStringLiteral("连接超时")), qPrintable(f.ui.notices.first()));
        QCOMPARE(f.ui.dialogsClosed, 1);
        // The socket was aborted, not left half-open.
        QVERIFY(!held.isEmpty());
        QTRY_VERIFY(std::all_of(held.begin(), held.end(),
                                [](QTcpSocket* s) { return s->state() == QAbstractSocket::UnconnectedState; }));
    }

    // The address is a placeholder text, not an IP. The flow passes it on and reports the link
    // layer's "非法的地址" instead of a connection error, so no arm has to run.
    void unknownAddressFailsInTheLinkLayer()
    {
        HandshakeFixture f;
        ConnectRequest r = f.request();
        r.address = QStringLiteral("未知IP");
        QVERIFY(!f.connect(r));
        QCOMPARE(f.ui.notices.size(), 1);
        QVERIFY(f.ui.notices.first().startsWith(QStringLiteral("非法的地址")));
    }

    void gripperWithoutModelIsRefused()
    {
        HandshakeFixture f;
        // The arm is ready to accept, so only the flow's own check of the stored configuration can
        // stop this connect. Zero control connections and an unchanged "未连接" status show that the
        // check comes before any dialog, socket or status change.
        f.arm.scriptConnectAcks();
        QVERIFY(f.arm.start());
        DeviceConfig config;
        config.gripperEnabled = true;
        f.scope.get(robotDeviceConfigsProvider).saveConfigForSerial(config, QStringLiteral("SN-7"));
        QVERIFY(!f.connect(f.request()));
        QCOMPARE(f.ui.notices, QStringList{"请先在设备配置中选择夹爪型号"});
        QCOMPARE(f.ui.kinds.first(), NoticeKind::warning);
        QVERIFY(f.ui.headlines.isEmpty());
        QCOMPARE(f.arm.controlConnections(), 0);
        QCOMPARE(f.scope.read(connectionStatusProvider), QStringLiteral("未连接"));
    }

    void quickAccessWriteFailureStillConnects()
    {
        HandshakeFixture f;
        f.arm.scriptConnectAcks();
        QVERIFY(f.arm.start());
        // Replaces the fixture's hook with one that throws. Remembering the serial is secondary,
        // so the exception must not undo the connection, add a notice or keep onConnected from
        // running.
        f.flow.markLastConnectedSerial = [](const QString&) {
            throw SettingsWriteException(QStringLiteral("无法保存 robot_quick_access.json：磁盘已满"));
        };
        QVERIFY(f.connect(f.request(QStringLiteral("左臂"))));
        QCOMPARE(f.scope.read(connectionStatusProvider), QStringLiteral("已连接"));
        QCOMPARE(f.ui.notices, QStringList{"已连接 左臂，开始控制吧"});
        QCOMPARE(f.connectedCalls, 1);
        runTask(f.scope.read(communicatorProvider)->dispose());
    }

    void recordKeysInOrder()
    {
        ConnectRequest r{"10.0.0.2", "S1", "左臂", "工位", QStringLiteral("左臂"), "1.0"};
        QStringList keys;
        // Keys are collected by iterating, so the check covers their order as well as their
        // presence.
        for (const auto& entry : RobotConnectFlow::buildSelectedRobotRecord(r, CameraConnectionMode::autoDetect)) {
            keys << entry.first;
        }
        QCOMPARE(keys, (QStringList{"ip", "serial", "ws_port", "display_name", "sw_version", "host_display_name",
                                    "remote_display_name", "camera_connection_mode"}));
        // Emptying the three optional values drops their keys instead of storing empty strings,
        // taking the record from eight entries to five. ws_port stays at 8889, which the request
        // does not supply.
        r.firmwareVersion.clear();
        r.hostDisplayName.clear();
        r.remoteDisplayName.reset();
        keys.clear();
        for (const auto& entry : RobotConnectFlow::buildSelectedRobotRecord(r, CameraConnectionMode::connected)) {
            keys << entry.first + QLatin1Char('=') + entry.second;
        }
        QCOMPARE(keys, (QStringList{"ip=10.0.0.2", "serial=S1", "ws_port=8889", "display_name=左臂",
                                    "camera_connection_mode=connected"}));
    }

    void addressChoice()
    {
        HandshakeFixture f;
        f.ui.choice = std::nullopt;
        // No arm is started: the empty choice must end the flow at the chooser, before a
        // connecting dialog opens.
        QVERIFY(!runTask(f.flow.connectToArmFromIps({"10.0.0.5", "10.0.0.6"}, f.request())));
        QCOMPARE(f.ui.chooserTitles, QStringList{"选择连接 IP"});
        QCOMPARE(f.ui.chooserMessages, QStringList{"检测到设备 工位对外广播了多个地址，请选择要连接的 IP。"});
        QCOMPARE(f.ui.offered, (QStringList{"10.0.0.5", "10.0.0.6"}));
        QVERIFY(f.ui.headlines.isEmpty());  // cancelled: nothing started

        auto one = runTask(RobotConnectFlow::selectIpForAction(f.ui, {"10.0.0.7"}, {}, {}));
        QCOMPARE(one, std::optional<QString>("10.0.0.7"));
        QCOMPARE(f.ui.chooserTitles.size(), 1);  // no dialog for one address
        QVERIFY(!runTask(RobotConnectFlow::selectIpForAction(f.ui, {}, {}, {})));
        // `choice` is still empty, so the result says nothing and only the message matters.
        // Without a host name the text falls back to the serial, giving "机械臂 S9" where the first
        // call had "设备 工位".
        auto label = runTask(f.flow.selectIpForConnection(QString(), {"a", "b"}, QStringLiteral("S9")));
        Q_UNUSED(label);
        QCOMPARE(f.ui.chooserMessages.last(), QStringLiteral("检测到机械臂 S9对外广播了多个地址，请选择要连接的 IP。"));
    }

    // The other tests here pass their own timings or do not look at the waits, so a changed
    // default would go unnoticed without these comparisons.
    void timingsKeepTheProductNumbers()
    {
        const ConnectTimings t;
        QCOMPARE(t.configWait, 5000ms);
        QCOMPARE(t.configPoll, 100ms);
        QCOMPARE(t.selectWait, 15000ms);
        QCOMPARE(t.linkOpenLimit, 5000ms);
        QCOMPARE(t.linkSettle, 500ms);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestConnectHandshake)
#include "test_connect_handshake.moc"
