/*
 * Drives the page's Wi-Fi provisioning against a scripted Bluetooth central. A provisioning test
 * sets the fake's errors, hangs or status bytes, installs the answer for the Wi-Fi dialog and then
 * starts an attempt; the answer has to be in place first because the attempt waits for that
 * dialog. Results are read from the fake's call log and writes and from the fixture's notices,
 * dialogs and current view. A status byte of 1 means success and 2 failure, but neither counts
 * before the password has been written.
 */
#include "page_fixture.h"

#include "support/run_task.h"
#include "support/test_class.h"

#include <QTest>

namespace {
using Step = FakeBleCentral::Step;
// The id turns up in the connect timeout notice and the name in the progress headline, so changing
// either one changes expected texts below.
const BleDevice kDevice{QStringLiteral("AA:BB:CC:00:11:22:33"), QStringLiteral("arm_driver_wifi_setup_01")};

// Answers the Wi-Fi dialog with the page's fields (as the view does) and records dialogs.
void answerWifi(PageFixture& f, std::optional<QVariantMap> credentials)
{
    // The credentials are captured by value because the handler runs long after this helper has
    // returned. Without credentials the dialog closes with an invalid QVariant, which the page
    // treats as a cancel. Other dialogs are left open, so closing the progress dialog remains the
    // page's job.
    f.answer = [credentials](DialogHandle* handle, const QString& file) {
        if (file == QLatin1String("WifiInputDialog.qml")) {
            handle->close(credentials ? QVariant(*credentials) : QVariant());
        }
    };
}

QVariantMap wifi(QString ssid, QString password)
{
    return {{"ssid", ssid}, {"password", password}};
}
}  // namespace

class TestBleProvisioning : public QObject {
    Q_OBJECT
private slots:
    // The scan lists only marked names, once per device, and ends by itself.
    void scanFiltersAndDeduplicates()
    {
        PageFixture f;
        f.page->activateView("provisioning");
        QVERIFY(f.ble.scanning);
        // Of these five announcements two rows remain. The repeated D1 collapses into one, D2 has
        // no name and D3 lacks the marker. D1 and D4 show that the marker matches in either case
        // and may have text around it.
        f.ble.announce("D1", QStringLiteral("XX_ARM_DRIVER_WIFI_SETUP_abc"));
        f.ble.announce("D1", QStringLiteral("XX_ARM_DRIVER_WIFI_SETUP_abc"));
        f.ble.announce("D2", std::nullopt);
        f.ble.announce("D3", QStringLiteral("speaker"));
        f.ble.announce("D4", QStringLiteral("arm_driver_wifi_setup"));
        QCOMPARE(f.page->provisioning()->bleDevices().size(), 2);
        QCOMPARE(f.page->provisioning()->bleDevices().at(0).id, QStringLiteral("D1"));
        // The page's flag and the fake's state are checked separately: clearing the flag alone
        // would leave the central scanning.
        QTRY_COMPARE_WITH_TIMEOUT(f.page->provisioning()->isBleScanning(), false, 3000);
        QVERIFY(!f.ble.scanning);
        const QVariantMap row = f.page->provisioning()->bleDevicesVariant().first().toMap();
        QCOMPARE(row.value("title").toString(), QStringLiteral("XX_ARM_DRIVER_WIFI_SETUP_abc"));
    }

    void scanFailureIsShown()
    {
        PageFixture f;
        // The central's message is passed on word for word behind the page's prefix, so any
        // translation has to happen in the central.
        f.ble.startError = QStringLiteral("Bluetooth adapter is powered off");
        f.page->activateView("provisioning");
        QCOMPARE(f.notices, QStringList{"扫描失败：Bluetooth adapter is powered off"});
        QVERIFY(!f.page->provisioning()->isBleScanning());
    }

    void success()
    {
        PageFixture f;
        // QByteArray(1, 3) is one byte of value 3, not three bytes. The 3 is not final and the
        // wait goes on, the 1 ends the attempt as a success, and the 2 that follows must not turn
        // it into a failure.
        f.ble.statusAfterPassword = {QByteArray(1, 3), QByteArray(1, 1), QByteArray(1, 2)};
        // The page holds a password beforehand, so the check for an empty one at the end shows
        // that it was cleared rather than never set.
        f.page->provisioning()->setWifiPassword(" secret ");
        answerWifi(f, wifi("  lab-net ", " secret "));
        f.page->activateView("provisioning");
        runTask(f.page->provisioning()->provisionViaBle(kDevice));
        // Subscribed before anything is written; SSID and password trimmed, in this order.
        const QStringList calls = f.ble.calls.filter(QRegularExpression("^(subscribe|write|read|unsubscribe|disconnect)"));
        QCOMPARE(calls.first(), QStringLiteral("subscribe:5cd0c984-c497-4eac-b56d-263b71e73bb9"));
        QCOMPARE(f.ble.writes.size(), 2);
        QCOMPARE(f.ble.writes.at(0).second, QByteArray("lab-net"));
        QCOMPARE(f.ble.writes.at(1).second, QByteArray("secret"));
        QVERIFY(calls.contains("unsubscribe:5cd0c984-c497-4eac-b56d-263b71e73bb9"));
        // With disconnect as the last entry, the unsubscribe found above must have come before it.
        QCOMPARE(calls.last(), QStringLiteral("disconnect"));
        QVERIFY(!f.ble.connected);
        // The progress dialog was opened with the device name and is closed.
        QCOMPARE(f.dialogProperties.first().value("headline").toString(),
                 QStringLiteral("正在连接 arm_driver_wifi_setup_01..."));
        QCOMPARE(f.navigator.openDialogCount(), 0);
        QCOMPARE(f.notices.last(), QStringLiteral("Wi-Fi 配网成功！设备已连接网络"));
        // Back on the search with the hint; the password is not kept.
        QCOMPARE(f.page->currentView(), QStringLiteral("searching"));
        QCOMPARE(f.page->hintMessage(), QStringLiteral("已完成配网，正在搜索机械臂..."));
        QVERIFY(f.page->provisioning()->wifiPassword().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(f.page->hintMessage(), QString(), 3000);
    }

    // A status left from an earlier attempt, whether read or notified before the last write
    // has completed, is no answer: only a notification after the writes is.
    void staleStatusIsNotTheAnswer_data()
    {
        // The first column is what reading the status characteristic returns. The next two name a
        // step, spelled as in the call log, and the values notified when that step ends. The
        // fourth holds the notifications that follow the password write.
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<QString>("staleAt");
        QTest::addColumn<QByteArrayList>("stale");
        QTest::addColumn<QByteArrayList>("afterPassword");
        QTest::addColumn<bool>("success");
        const QString subscribed = QStringLiteral("subscribe:") + ble_provisioning::kStatusUuid;
        const QString ssidWritten = QStringLiteral("write:") + ble_provisioning::kSsidUuid;
        const QByteArray ok(1, 1);
        const QByteArray failed(1, 2);
        QTest::newRow("read success, then silence") << ok << QString() << QByteArrayList{} << QByteArrayList{} << false;
        QTest::newRow("read failure, then silence") << failed << QString() << QByteArrayList{} << QByteArrayList{} << false;
        QTest::newRow("success on subscribing, then silence")
            << QByteArray() << subscribed << QByteArrayList{ok} << QByteArrayList{} << false;
        // The 2 arrives after the SSID write but before the password write, so it is dropped; the
        // 1 after the password write decides the attempt.
        QTest::newRow("failure between the writes, then success")
            << QByteArray() << ssidWritten << QByteArrayList{failed} << QByteArrayList{ok} << true;
    }
    void staleStatusIsNotTheAnswer()
    {
        QFETCH(QByteArray, read);
        QFETCH(QString, staleAt);
        QFETCH(QByteArrayList, stale);
        QFETCH(QByteArrayList, afterPassword);
        QFETCH(bool, success);
        PageFixture f;
        f.ble.readValue = read;
        f.ble.statusAtStepEnd.insert(staleAt, stale);
        f.ble.statusAfterPassword = afterPassword;
        answerWifi(f, wifi("net", ""));
        runTask(f.page->provisioning()->provisionViaBle(kDevice));
        QCOMPARE(f.ble.writes.at(1).second, QByteArray());  // an empty password is no bytes
        // This shows that the status really is read, so the rows with a read value do not pass
        // merely because nobody looked at it.
        QVERIFY(f.ble.calls.contains(QStringLiteral("read:") + ble_provisioning::kStatusUuid));
        // The pattern keeps only provisioning results. The scan notice is spelled "WiFi" without a
        // hyphen and therefore falls out.
        QCOMPARE(f.notices.filter(QRegularExpression("^(配网|Wi-Fi)")),
                 QStringList{success ? QStringLiteral("Wi-Fi 配网成功！设备已连接网络")
                                     : QStringLiteral("配网失败：配网超时（30秒未收到最终状态）")});
    }

    void failures_data()
    {
        // The number selects a case in failures(). Script 4 leaves the fake as it is, so no status
        // arrives, and script 7 acts through the dialog answer instead of the switch.
        QTest::addColumn<int>("script");
        QTest::addColumn<QString>("notice");
        QTest::newRow("no service") << 0 << "配网失败：未找到配网服务 (UUID: cebf6740-ce81-426d-84a8-a7db7724b289)";
        QTest::newRow("no ssid characteristic") << 1 << "配网失败：未找到 SSID 写入特性";
        QTest::newRow("status not notifiable") << 2 << "配网失败：未找到状态通知特性";
        QTest::newRow("device reports 2") << 3 << "配网失败：配网失败（密码错误、网络不可达或其他原因）";
        QTest::newRow("no final status") << 4 << "配网失败：配网超时（30秒未收到最终状态）";
        QTest::newRow("link lost during a write") << 5 << "配网失败：设备已断开连接";
        QTest::newRow("connect never answers") << 6 << "配网失败：connect:AA:BB:CC:00:11:22:33 超时";
        QTest::newRow("dialog cancelled") << 7 << "配网失败：用户取消输入";
        QTest::newRow("connect refused") << 8 << "配网失败：Connection refused";
    }
    void failures()
    {
        QFETCH(int, script);
        QFETCH(QString, notice);
        PageFixture f;
        answerWifi(f, script == 7 ? std::nullopt : std::optional<QVariantMap>(wifi("net", "pw")));
        switch (script) {
        case 0:
            // The provisioning service is the last one in the fake's list. Its characteristic 0
            // takes the SSID and characteristic 2 reports the status, which the next two cases
            // rely on.
            f.ble.services.removeLast();
            break;
        case 1:
            f.ble.services.last().characteristics[0].uuid = QStringLiteral("00000000-0000-0000-0000-000000000000");
            break;
        case 2:
            f.ble.services.last().characteristics[2].canNotify = false;
            break;
        case 3:
            // The empty value is skipped and the 2 ends the attempt, so the later 1 cannot rescue
            // it.
            f.ble.statusAfterPassword = {QByteArray(), QByteArray(1, 2), QByteArray(1, 1)};
            break;
        case 5:
            f.ble.dropLinkOnWrite = true;
            break;
        case 6:
            // A step that never answers is ended by the page's own timeout, and the notice is made
            // from the step's name and the device id.
            f.ble.hang.insert(Step::connect);
            break;
        case 8:
            f.ble.connectError = QStringLiteral("Connection refused");
            break;
        default:
            break;
        }
        runTask(f.page->provisioning()->provisionViaBle(kDevice));
        // (The Wi-Fi scan's own notice may come first: this host has no scanner.)
        QCOMPARE(f.notices.filter(QRegularExpression("^配网")), QStringList{notice});
        // This holds for the refused and the unanswered connect too: an attempt ends with a
        // disconnect even when no connection came about.
        QCOMPARE(f.ble.calls.last(), QStringLiteral("disconnect"));
        QVERIFY(!f.ble.notifying);
        QCOMPARE(f.navigator.openDialogCount(), 0);
        QCOMPARE(f.page->currentView(), QStringLiteral("searching"));  // not switched by a failure
    }

    // The page closes while the device is being written to: no notice, everything released.
    void pageClosedMidAttempt()
    {
        PageFixture f;
        // Holding the first write keeps the attempt suspended at a known point while the page is
        // destroyed.
        f.ble.hang.insert(Step::write);
        answerWifi(f, wifi("net", "pw"));
        bool done = false;
        // The closure needs a name that outlives the task: the coroutine reaches its captures
        // through the closure object, and a temporary one would be gone after the first
        // suspension.
        auto run = [&]() -> QCoro::Task<void> {
            co_await f.page->provisioning()->provisionViaBle(kDevice);
            done = true;
        };
        // A QCoro task starts at once, so the attempt is already under way when run() returns;
        // keeping the task keeps its coroutine frame reachable.
        auto task = run();
        QTRY_VERIFY_WITH_TIMEOUT(f.ble.calls.contains("write:2834e29d-fdb8-43f5-b900-83a5cf9b7e49"), 3000);
        QCOMPARE(f.navigator.openDialogCount(), 1);  // the progress dialog
        // The fake central and the navigator belong to the fixture and outlive the page, so the
        // cleanup can still be observed. The disconnect may need further event loop turns, hence
        // the wait below.
        f.page.reset();
        QTRY_VERIFY_WITH_TIMEOUT(f.ble.calls.last() == QLatin1String("disconnect"), 3000);
        QVERIFY(!f.ble.notifying);
        QCOMPARE(f.navigator.openDialogCount(), 0);
        QVERIFY(f.notices.filter(QRegularExpression("^配网")).isEmpty());
    }

    // The Wi-Fi scan on a host without a scanner: the notice, then the dialog anyway.
    void wifiScanUnsupported()
    {
        PageFixture f;
        answerWifi(f, std::nullopt);
        runTask(f.page->provisioning()->provisionViaBle(kDevice));
        // Entry 0 is the progress dialog and entry 1 the Wi-Fi dialog. mid() returns an empty list
        // when there is no second dialog, so the comparison fails instead of reading out of range.
        QCOMPARE(f.dialogs.mid(1, 1), QStringList{"WifiInputDialog.qml"});
        QVERIFY(!f.page->provisioning()->isWifiScanning());
        QVERIFY(f.notices.first().startsWith("WiFi 扫描失败: "));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestBleProvisioning)
#include "test_ble_provisioning.moc"
