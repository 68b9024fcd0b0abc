/*
 * Runs the connection page's whole firmware upgrade against a fake TLS server, which hands out
 * manifest and package, and a fake arm with a scripted version, polls and final state. A test
 * publishes the manifest, starts the arm unless it must be absent, and builds a page whose dialogs
 * are answered by a callback that fills a Seen. The upgrade then runs to its end, or is cut off by
 * destroying the page, and the record and the temporary folder are checked. Server, package file
 * and digest are set up once and shared, so package requests are compared before and after.
 */
#include "connection_page/page_fixture.h"

#include "navigation/progress_model.h"
#include "providers/robot_provider.h"
#include "support/fake_http_server.h"
#include "support/fake_ota_service.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "utils/guarded_zone.h"
#include "utils/sha256.h"
#include "support/test_class.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {
const QString manifestPath = QStringLiteral("/hardware-ota/current/manifest.json");
const QString packagePath = QStringLiteral("/fw.tar.gz");
// 3145733 bytes: an odd size, so whatever power-of-two block a transfer uses, its last piece is a
// short one.
constexpr qint64 packageSize = 3 * 1024 * 1024 + 5;

// Everything one upgrade showed.
struct Seen {
    // The progress dialog appears here but not in titles, because the callback returns before it
    // reads a title.
    QStringList dialogs;      // file names
    QStringList titles;       // blocker, confirm, result and failure titles
    QStringList messages;     // result and failure texts
    // A detail equal to the one before it is dropped, so repeated polls in one state add a single
    // entry, while percents takes a value on each change signal.
    QStringList progress;     // progress details as they changed
    QList<double> percents;
};
}  // namespace

class TestFirmwareFlow : public QObject {
    Q_OBJECT

    FakeHttpServer _cdn;
    QTemporaryDir _files;
    // Handed to the service as its temporary root and used for nothing else here, so whatever is
    // found in it was put there by the upgrade. The served file lives in _files for that reason.
    QTemporaryDir _tempRoot;
    QString _sha;

    static DiscoveryScreenTimings timings()
    {
        DiscoveryScreenTimings t = PageFixture::fastTimings();
        // Rows with 20 or more failed polls stay short this way: 20 waits of 5 ms are about 100
        // ms.
        t.firmware.pollInterval = 5ms;
        return t;
    }

    // Publishes a manifest that is right in all but what the caller changes: the digest, or the
    // package address. An empty url means the package on this server. The declared size is the
    // real one in all cases, so a failure never comes from a size mismatch.
    void servePackage(const QString& sha, QUrl url = {})
    {
        if (url.isEmpty()) {
            url = _cdn.url(packagePath);
        }
        const Json manifest{{"channel", "stable"},         {"version", "1.2.0"},
                            {"arch", "arm64"},              {"sha256", sha.toStdString()},
                            {"size", packageSize},          {"url", url.toString().toStdString()},
                            {"minBootstrapVersion", "1.0.0"}, {"releaseNotes", {"修复升级问题", "<b>markup</b>"}}};
        _cdn.route(manifestPath, {200, QByteArray::fromStdString(manifest.dump())});
        FakeHttpServer::Reply package;
        package.filePath = _files.filePath(QStringLiteral("package.bin"));
        // This route stays in place as the good package. A test that wants a misbehaving transfer
        // enqueues its reply on top, to be used for one request.
        _cdn.route(packagePath, package);
    }

    // A page with one OTA-capable arm on this program's address; `answers` by title.
    std::unique_ptr<PageFixture> makePage(Seen& seen, std::function<QVariant(const QString& title)> answers,
                                          bool otaCapable = true)
    {
        auto f = std::make_unique<PageFixture>(timings());
        FirmwareOtaService::Options options;
        options.manifestUri = _cdn.url(manifestPath);
        options.extraCaCertificates = {_cdn.certificate()};
        options.temporaryRoot = _tempRoot.path();
        options.timings.request = testwait::scaled(1000ms);
        // A trickling package (3 KB/s) fails within two seconds. A served one comes far faster, and
        // even a test process starved for a second on a loaded machine stays above the rate: with
        // a 300 ms window it did not.
        options.timings.downloadRateWindow = 2000ms;
        // Over the 2 s window this asks for 32768 bytes. The trickle row sends 64 bytes every 20
        // ms, which is 6400 in the same time, so it falls well short.
        options.timings.downloadMinBytesPerSecond = 16 * 1024;
        f->page->setFirmwareOtaOptions(options);
        // The callback keeps a reference to seen, so the Seen must outlive the page: callers
        // declare it before the fixture, which is then destroyed first. The answers function is
        // copied in, but whatever it captures by reference must live as long.
        f->answer = [&seen, answers](DialogHandle* handle, const QString& file) {
            seen.dialogs << file;
            // A dialog with a ProgressModel is only watched and stays open, since closing it is
            // the flow's job. Any other dialog is a question or a result and is closed at once
            // with the row's answer, or the flow would wait on it for ever.
            if (auto* model = qobject_cast<ProgressModel*>(handle->model())) {
                QObject::connect(model, &ProgressModel::changed, model, [&seen, model] {
                    if (seen.progress.isEmpty() || seen.progress.last() != model->detail()) {
                        seen.progress << model->detail();
                    }
                    seen.percents << model->percent();
                });
                return;
            }
            QString title = handle->properties().value(QStringLiteral("title")).toString();
            // Where a dialog carries a state object, its title wins over the plain property read
            // above.
            if (auto* state = handle->properties().value(QStringLiteral("state")).value<QObject*>()) {
                title = state->property("title").toString();
            }
            seen.titles << title;
            seen.messages << handle->properties().value(QStringLiteral("message")).toString();
            handle->close(answers(title));
        };
        // The announced version 1.0.0 is older than the manifest's 1.2.0, so there is something to
        // upgrade to. The capability flag is text, "1" or "0", as in a service's TXT record.
        QMap<QString, QString> txt{{"ota_capable", otaCapable ? "1" : "0"}, {"sw_version", "1.0.0"},
                                   {"ota_http_port", "8890"}};
        f->browser()->resolved(armService("arm", testHost().toString(), "[\"S1\"]", txt));
        return f;
    }

    QStringList leftovers() const
    {
        return QDir(_tempRoot.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // After every ending: no package left behind and the button free again.
    void checkReleased(PageFixture& f)
    {
        // A failed check in a helper leaves only the helper, not the test that called it. Both
        // callers therefore make this their last step, so nothing runs on after a failure.
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(", ")));
        // A finished upgrade restarts the browse, which empties the list: the arm comes back.
        if (f.page->cards()->rowCount() == 0) {
            f.browser()->resolved(armService("arm", testHost().toString(), "[\"S1\"]", {{"ota_capable", "1"}}));
        }
        const QVariantMap card = f.card(0);
        QCOMPARE(card.value("upgrading").toBool(), false);
        QCOMPARE(card.value("firmwareLabel").toString(), QStringLiteral("固件升级"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_cdn.startTls(testHost()), qPrintable(_cdn.errorText()));
        QFile file(_files.filePath(QStringLiteral("package.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        Sha256 digest;
        QByteArray block(packageSize, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i) {
            // The term i / 4099 shifts the pattern by one every 4099 bytes, so blocks at round
            // offsets differ: bytes 0 and 4096 are both 0, but byte 8192 is 1. A lost or swapped
            // block thus changes the digest.
            block[i] = char((i * 7 + i / 4099) & 0xff);
        }
        // The file is closed, and so flushed, when this slot returns, which is before the first
        // test serves it. The digest is taken from memory, not read back.
        file.write(block);
        _sha = sha256Hex(block);
    }

    void upgrade_data()
    {
        QTest::addColumn<QString>("finalState");
        QTest::addColumn<QString>("finalError");  // "<none>": no error text
        QTest::addColumn<int>("downPolls");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << "success" << "<none>" << 0 << "固件升级完成" << "设备已升级到 1.2.0。";
        // The reason holds markup on purpose: the arm's text has to reach the result dialog
        // character for character.
        QTest::newRow("failed with a reason") << "failed" << "flash <b>worn</b>" << 0 << "固件升级失败"
                                              << "flash <b>worn</b>";
        QTest::newRow("failed without a reason") << "failed" << "<none>" << 0 << "固件升级失败"
                                                 << "设备未返回明确的失败原因";
        QTest::newRow("rolled back without a reason") << "rolled_back" << "<none>" << 0 << "固件升级失败"
                                                      << "设备已自动回滚到 1.0.0。\n原因：未知错误";
        // This row and the next bracket the limit: 20 failed polls are still forgiven, the 21st
        // ends the wait with a time-out, although the arm is scripted to succeed in both.
        QTest::newRow("20 failed polls, then success") << "success" << "<none>" << 20 << "固件升级完成"
                                                       << "设备已升级到 1.2.0。";
        QTest::newRow("21 failed polls") << "success" << "<none>" << 21 << "固件升级失败" << "等待设备重启超时";
    }

    void upgrade()
    {
        QFETCH(QString, finalState);
        QFETCH(QString, finalError);
        QFETCH(int, downPolls);
        QFETCH(QString, title);
        QFETCH(QString, message);
        servePackage(_sha);
        FakeOtaService arm;
        arm.script().finalState = finalState;
        // A data column cannot leave a value out, so the marker text stands for an arm that
        // reports no error at all, which is not the same as an empty one.
        arm.script().finalError = finalError == QLatin1String("<none>") ? std::nullopt : std::optional(finalError);
        // Two polls answer "applying" before the final state, so that the device state shows up
        // among the progress details checked below.
        arm.script().applyingPolls = 2;
        arm.script().downPolls = downPolls;
        QVERIFY(arm.start(testHost()));
        Seen seen;
        auto f = makePage(seen, [](const QString&) { return true; });
        bool upgradingSeen = false;
        // The card is marked as upgrading only while the flow runs and is free again by the time
        // runTask returns, so the flag has to be caught as the model changes.
        QObject::connect(f->page->cards(), &QAbstractItemModel::dataChanged, f->page.get(), [&] {
            upgradingSeen = upgradingSeen || f->card(0).value("upgrading").toBool();
        });
        runTask(f->page->upgradeFirmware(f->key(0)), 60000);

        QVERIFY(upgradingSeen);
        QVERIFY2(seen.titles == (QStringList{"固件升级", title}), qPrintable(seen.titles.join(" | ") + " / " + seen.messages.join(" | ")));
        QCOMPARE(seen.messages.last(), message);
        // Only the first five steps are compared in order. What follows depends on how the polls
        // went, so it is checked by presence.
        QCOMPARE(seen.progress.mid(0, 5), (QStringList{"正在执行升级前检查...", "正在下载升级包...", "正在校验升级包...",
                                                       "正在上传到终端设备...", "正在应用新版本并等待设备重启..."}));
        QVERIFY(seen.progress.contains(QStringLiteral("设备状态：应用中")));
        QCOMPARE(seen.progress.contains(QStringLiteral("等待设备重启并重新上线...")), downPolls > 0);
        QVERIFY(seen.percents.contains(100.0));
        // The percentage reaches 100 during the run, but the last value is -1.0, which is no
        // share: waiting for the device has no measurable progress.
        QCOMPARE(seen.percents.last(), -1.0);
        // The digest of what the arm received equals that of the file on the server, which covers
        // download and upload together.
        QCOMPARE(arm.lastUpload().packageSha256, _sha);
        // The progress dialog is closed by its handle before the result shows.
        QCOMPARE(f->navigator.openDialogCount(), 0);
        checkReleased(*f);
    }

    void stopsEarly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("requestsArm");
        QTest::newRow("connected") << "connected" << QStringList{"暂时不能开始固件升级"} << "" << false;
        // The kind matches both tests in stopsEarly, "selected" at its start and "no ota" at its
        // end. The expected title shows that the selection is checked before the capability.
        QTest::newRow("arm selected, not OTA-capable") << "selected, no ota" << QStringList{"暂时不能开始固件升级"}
                                                       << "" << false;
        QTest::newRow("not OTA-capable") << "no ota" << QStringList{"当前设备不支持固件升级"} << "" << false;
        QTest::newRow("up to date") << "up to date" << QStringList{} << "当前已是最新版本：1.2.0" << true;
        QTest::newRow("declined") << "declined" << QStringList{"固件升级"} << "" << true;
        QTest::newRow("connected while confirming") << "connect during confirm"
                                                    << QStringList{"固件升级", "暂时不能开始固件升级"} << "" << true;
        QTest::newRow("checksum mismatch") << "bad sha" << QStringList{"固件升级", "固件升级失败"} << "" << true;
        // The arm is never started here, so it can have no requests, and the flow fails before the
        // confirmation is shown.
        QTest::newRow("arm refuses the connection") << "refused" << QStringList{"固件升级失败"} << "" << false;
        // The progress dialog cannot be cancelled; the download's rate floor ends it.
        QTest::newRow("package trickles in") << "trickle" << QStringList{"固件升级", "固件升级失败"} << "" << true;
        QTest::newRow("package on plain HTTP") << "plain package" << QStringList{"固件升级", "固件升级失败"} << "" << true;
    }

    void stopsEarly()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, titles);
        QFETCH(QString, notice);
        QFETCH(bool, requestsArm);
        QUrl packageUrl = _cdn.url(packagePath);
        if (kind == QLatin1String("plain package")) {
            packageUrl.setScheme(QStringLiteral("http"));
        }
        // The wrong digest still has 64 hex digits, so the manifest is well formed and the
        // mismatch shows only once the package has been downloaded.
        servePackage(kind == QLatin1String("bad sha") ? QString(64, QLatin1Char('e')) : _sha, packageUrl);
        if (kind == QLatin1String("trickle")) {
            FakeHttpServer::Reply trickle;
            trickle.filePath = _files.filePath(QStringLiteral("package.bin"));
            trickle.behaviour = FakeHttpServer::Behaviour::trickle;
            trickle.chunkBytes = 64;
            trickle.intervalMs = 20;
            _cdn.enqueue(packagePath, trickle);
        }
        // The server keeps its requests across rows, so the plain HTTP row can only compare the
        // count before and after.
        const qsizetype packageRequests = std::count_if(_cdn.requests().begin(), _cdn.requests().end(),
                                                        [](const auto& r) { return r.path == packagePath; });
        FakeOtaService arm;
        if (kind == QLatin1String("up to date")) {
            arm.script().swVersion = QStringLiteral("1.2.0");
        }
        if (kind != QLatin1String("refused")) {
            QVERIFY(arm.start(testHost()));
        }
        Seen seen;
        // The callback needs the page, which exists only once makePage has returned. It is called
        // no earlier than upgradeFirmware, by which time the pointer is set.
        PageFixture* page = nullptr;
        auto f = makePage(
            seen,
            [&](const QString& title) -> QVariant {
                // The user connects while the question is open and then says yes. The flow has to
                // look at the connection again after the answer, not rely on its first check.
                if (title == QStringLiteral("固件升级") && kind == QLatin1String("connect during confirm")) {
                    page->scope.set(connectionStatusProvider, QStringLiteral("已连接"));
                }
                return title == QStringLiteral("固件升级") ? QVariant(kind != QLatin1String("declined")) : QVariant();
            },
            !kind.endsWith(QLatin1String("no ota")));
        page = f.get();
        if (kind == QLatin1String("connected")) {
            f->scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        } else if (kind.startsWith(QLatin1String("selected"))) {
            // A default-constructed robot is enough: what blocks the upgrade is that something is
            // selected, not which robot it is.
            SelectedRobot robot;
            f->scope.set(selectedRobotProvider, std::optional<SelectedRobot>(robot));
        }
        runTask(f->page->upgradeFirmware(f->key(0)), 30000);

        QVERIFY2(seen.titles == titles, qPrintable(seen.titles.join(" | ") + " / " + seen.messages.join(" | ")));
        QCOMPARE(f->notices.contains(notice), !notice.isEmpty());
        QCOMPARE(!arm.server().requests().isEmpty(), requestsArm);
        // Never past the confirmation without it, and nothing uploaded after a bad checksum.
        for (const auto& request : arm.server().requests()) {
            // Rows that stop at or before the confirmation may only have asked the arm for its
            // info. The three package failures come after a yes, so other requests are allowed
            // there, but never an upload.
            QVERIFY2(request.path == QLatin1String("/ota/info") || kind == QLatin1String("bad sha")
                         || kind == QLatin1String("trickle") || kind == QLatin1String("plain package"),
                     qPrintable(request.path));
            QVERIFY(request.path != QLatin1String("/ota/upload"));
        }
        if (kind == QLatin1String("bad sha")) {
            QCOMPARE(seen.messages.last(), QStringLiteral("下载包校验失败：SHA256 不匹配"));
        }
        if (kind == QLatin1String("refused")) {
            // The failure's own text, in Chinese; Qt's English words stay in the log.
            QCOMPARE(seen.messages.last(), QStringLiteral("网络连接失败（连接被拒绝）"));
        }
        if (kind == QLatin1String("trickle")) {
            QCOMPARE(seen.messages.last(), QStringLiteral("下载 OTA 包超时"));
        }
        if (kind == QLatin1String("plain package")) {
            QCOMPARE(seen.messages.last(), QStringLiteral("OTA 包下载地址必须使用 HTTPS"));
            const qsizetype after = std::count_if(_cdn.requests().begin(), _cdn.requests().end(),
                                                  [](const auto& r) { return r.path == packagePath; });
            QCOMPARE(after, packageRequests);
        }
        checkReleased(*f);
    }

    // "applying" for ever keeps the dialog up; closing the page ends the flow and removes the package.
    void endlessApplyingThenPageCloses()
    {
        servePackage(_sha);
        FakeOtaService arm;
        // About a billion polls, which at 5 ms each would take some 62 days, so the arm never
        // leaves this state during the test.
        arm.script().applyingPolls = 1 << 30;
        QVERIFY(arm.start(testHost()));
        Seen seen;
        auto f = makePage(seen, [](const QString&) { return true; });
        // Spawned, not run to its end, because this flow has none: it goes on in the event loop
        // while the test waits below.
        guarded_zone::spawn(f->page->upgradeFirmware(f->key(0)));
        // More than 30 answered polls is past the 20 failed ones that are forgiven, so a device
        // that keeps answering is not timed out by that limit.
        QTRY_VERIFY_WITH_TIMEOUT(arm.statusPolls() > 30, 30000);
        QCOMPARE(seen.progress.last(), QStringLiteral("设备状态：应用中"));
        QCOMPARE(f->card(0).value("upgrading").toBool(), true);
        QCOMPARE(f->navigator.openDialogCount(), 1);
        // Destroys the page alone while the flow is suspended in it. The fixture stays, and the
        // short wait lets pending events finish the clean-up.
        f->page.reset();
        QTest::qWait(50);
        QVERIFY(leftovers().isEmpty());
    }

    // The page closes while the package is still coming in: the partial download goes too.
    void pageClosesMidDownload()
    {
        servePackage(_sha);
        FakeHttpServer::Reply slow;
        slow.filePath = _files.filePath(QStringLiteral("package.bin"));
        // The server falls silent after 1 MiB of a little over 3 MiB, so the download cannot
        // complete before the page is closed.
        slow.stallAfterBytes = 1 << 20;
        _cdn.enqueue(packagePath, slow);
        FakeOtaService arm;
        QVERIFY(arm.start(testHost()));
        Seen seen;
        auto f = makePage(seen, [](const QString&) { return true; });
        guarded_zone::spawn(f->page->upgradeFirmware(f->key(0)));
        // Waits until a file or folder exists and progress has moved more than twice. Without this
        // the page could close before the download began, and an empty folder would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!leftovers().isEmpty() && seen.percents.size() > 2, 20000);
        f->page.reset();
        QTRY_VERIFY_WITH_TIMEOUT(leftovers().isEmpty(), 5000);
    }
};

QUILLMOOR_TEST_MAIN(TestFirmwareFlow)
#include "test_firmware_flow.moc"
