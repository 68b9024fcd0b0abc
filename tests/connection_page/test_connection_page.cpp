/*
 * Checks the discovery page from a service announcement to the text on its card, and from a rename
 * to the alias and notice it leaves. Most tests feed records to the fake browser and then compare
 * card kinds and role values. The rename tests that reach the arm first put a scripted control
 * link in the scope, so its reply is fixed before the task runs. Each test builds its own
 * PageFixture, so no page, alias or notice passes from one to the next.
 */
#include "page_fixture.h"

#include "providers/robot_alias_provider.h"
#include "services/robot_display_name_sync_service.h"
#include "services/robot_rename_flow.h"
#include "support/run_task.h"
#include "support/scripted_control_link.h"
#include "widgets/robot_alias_dialog.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTest>

namespace {
const QString kOneSerial = QStringLiteral("[\"S1\"]");

// Name syncs over a scripted control link answering every send with `replies`.
std::shared_ptr<ScriptedControlLink> useScriptedSync(PageFixture& f, QStringList replies, bool refuse = false)
{
    // The replies are copied into the link, so every send gets the same list; an empty list models
    // an arm that stays silent.
    auto link = std::make_shared<ScriptedControlLink>("S1", [replies](const QString&) { return replies; });
    link->refuse = refuse;
    // Must be in place before the rename runs. The opener ignores both arguments and returns the
    // same link each time, and its captured pointer keeps that link alive as long as the service
    // holds the opener.
    f.scope.set(robotDisplayNameSyncServiceProvider,
                std::make_shared<RobotDisplayNameSyncService>(
                    [link](QString, QString) -> QCoro::Task<RobotCommunicatorPtr> { co_return link; }, 300ms));
    return link;
}
}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot without that ending, which then runs once per row.
class TestConnectionPage : public QObject {
    Q_OBJECT
private slots:
    // The three kinds of card, the names shown and the count line.
    void cardKinds()
    {
        PageFixture f;
        // The number of arms decides the kind: zero or two serials give a host card, exactly one
        // gives a single card.
        f.browser()->resolved(armService("none", "127.0.0.2", "[]"));
        f.browser()->resolved(armService("one", "127.0.0.3", kOneSerial, {{"display_name_S1", "S1"}}));
        // Only S3 has a display name, so within one card S2 must fall back to the default name
        // while S3 shows its own.
        f.browser()->resolved(armService("two", "127.0.0.4", "[\"S2\",\"S3\"]", {{"display_name_S3", "焊接臂"}}));
        QCOMPARE(f.kinds(), (QStringList{"host", "single", "host"}));

        // Looked up by key, so the text checks do not depend on row order. The key is "service:"
        // plus the service name, "_" and the address.
        QVariantMap none = f.card(f.page->cards()->indexOfKey("service:none_127.0.0.2"));
        QCOMPARE(none.value("countLine").toString(), QStringLiteral("可连接机械臂 0 台"));
        QVERIFY(none.value("serials").toList().isEmpty());
        QCOMPARE(none.value("ipSummary").toString(), QStringLiteral("IP: 127.0.0.2"));

        QVariantMap one = f.card(f.page->cards()->indexOfKey("service:one_127.0.0.3"));
        // A display name equal to the serial reads as "机械臂 " + serial.
        QCOMPARE(one.value("name").toString(), QStringLiteral("机械臂 S1"));
        QCOMPARE(one.value("serialLine").toString(), QStringLiteral("序列号 S1"));
        QCOMPARE(one.value("configLine").toString(), QStringLiteral("夹爪：未启用 · 相机自动检测"));
        QCOMPARE(one.value("showHostLine").toBool(), true);
        QCOMPARE(one.value("hostLine").toString(), QStringLiteral("设备: one"));

        QVariantMap two = f.card(f.page->cards()->indexOfKey("service:two_127.0.0.4"));
        QCOMPARE(two.value("countLine").toString(), QStringLiteral("可连接机械臂 2 台"));
        QStringList names;
        for (const QVariant& row : two.value("serials").toList()) {
            names << row.toMap().value("name").toString();
        }
        QCOMPARE(names, (QStringList{"机械臂 S2", "焊接臂"}));
        QVERIFY(f.page->cards()->rows().size() == 3);
    }

    // What an arm announces is shown cleaned: no malformed address offered, no empty serial
    // counted, no control or direction character acting on a card (each shows as a mark).
    void announcedTexts_data()
    {
        // The first five columns are input and the rest is expected. An empty version or
        // remoteName means that the TXT entry is left out, not sent empty.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("serials");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("remoteName");  // display_name_ of serial S1
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("title");  // the arm's name, or the host card's host name
        QTest::addColumn<QString>("serialLine");
        QTest::addColumn<QString>("ipSummary");
        QTest::addColumn<QString>("firmware");
        // 999 is beyond the 255 an IPv4 part can hold, so no address is left and no card is
        // expected; the later columns are then not compared.
        QTest::newRow("only address not IPv4") << "a" << "999.1.2.3" << kOneSerial << "" << "" << QStringList{} << ""
                                               << "" << "" << "";
        QTest::newRow("one usable address of two")
            << "a" << "999.1.2.3,127.0.0.5" << kOneSerial << "" << "" << QStringList{"single"} << "机械臂 S1"
            << "序列号 S1" << "IP: 127.0.0.5" << "固件: 未知";
        // The bell and escape characters become marks, but the newline at the end leaves none.
        QTest::newRow("version with control characters")
            << "a" << "127.0.0.5" << kOneSerial << QStringLiteral("1.4\u0007.0\u001b\n") << "" << QStringList{"single"}
            << "机械臂 S1" << "序列号 S1" << "IP: 127.0.0.5" << "固件: 1.4‹U+0007›.0‹U+001B›";
        QTest::newRow("serial with a right-to-left override")
            << "a" << "127.0.0.5" << "[\"AB\u202ECD\"]" << "" << "" << QStringList{"single"} << "机械臂 AB‹U+202E›CD"
            << "序列号 AB‹U+202E›CD" << "IP: 127.0.0.5" << "固件: 未知";
        QTest::newRow("name with isolates")
            << "a" << "127.0.0.5" << kOneSerial << "" << QStringLiteral("\u2067左臂\u2069") << QStringList{"single"}
            << "‹U+2067›左臂‹U+2069›" << "序列号 S1" << "IP: 127.0.0.5" << "固件: 未知";
        // Both "" and " " are dropped, so three announced entries leave one arm and the card is
        // single, not host.
        QTest::newRow("an empty serial among them")
            << "a" << "127.0.0.5" << R"(["","S1"," "])" << "" << "" << QStringList{"single"} << "机械臂 S1"
            << "序列号 S1" << "IP: 127.0.0.5" << "固件: 未知";
        // Two empty serials count as no arm, which makes this a host card, so the title is
        // compared with the host name instead of an arm's name.
        QTest::newRow("empty serials only, host name with an override")
            << QStringLiteral("\u202Ebox") << "127.0.0.5" << R"(["",""])" << "" << "" << QStringList{"host"} << "‹U+202E›box"
            << "" << "IP: 127.0.0.5" << "固件: 未知";
    }
    void announcedTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, ip);
        QFETCH(QString, serials);
        QFETCH(QString, version);
        QFETCH(QString, remoteName);
        QFETCH(QStringList, kinds);
        PageFixture f;
        QMap<QString, QString> txt;
        if (!version.isEmpty()) {
            txt.insert("sw_version", version);
        }
        if (!remoteName.isEmpty()) {
            txt.insert("display_name_S1", remoteName);
        }
        f.browser()->resolved(armService(name, ip, serials, txt));
        QCOMPARE(f.kinds(), kinds);
        // Without a card there is no row 0 to read, so the row's check ends here.
        if (kinds.isEmpty()) {
            return;
        }
        const QVariantMap card = f.card(0);
        const bool host = kinds.first() == QLatin1String("host");
        // QTEST compares with the named column of the current table row. A host card is read
        // through hostName because its title column holds the host name.
        QTEST(card.value(host ? "hostName" : "name").toString(), "title");
        QTEST(card.value("serialLine").toString(), "serialLine");
        QTEST(card.value("ipSummary").toString(), "ipSummary");
        QTEST(card.value("firmwareSummary").toString(), "firmware");
        if (host) {
            QCOMPARE(card.value("countLine").toString(), QStringLiteral("可连接机械臂 0 台"));
        }
    }

    // A serial that hides a direction control beside the real one, and a serial announced twice:
    // each arm is one row, and no two rows read alike.
    void lookAlikeAndRepeatedSerials()
    {
        PageFixture f;
        // Three serials are announced but two arms remain: the first and third are equal and
        // merge, while the second differs by one invisible character and stays separate.
        f.browser()->resolved(armService("a", "127.0.0.5", "[\"SN-LIVE\",\"SN-\u202ELIVE\",\"SN-LIVE\"]"));
        QCOMPARE(f.kinds(), (QStringList{"host"}));
        const QVariantMap card = f.card(0);
        QCOMPARE(card.value("countLine").toString(), QStringLiteral("可连接机械臂 2 台"));
        QStringList serials;
        QStringList names;
        QStringList serialLines;
        for (const QVariant& row : card.value("serials").toList()) {
            serials << row.toMap().value("serial").toString();
            names << row.toMap().value("name").toString();
            serialLines << row.toMap().value("serialLine").toString();
        }
        // The serial keeps the invisible character, since it identifies the arm. Only the texts
        // meant for reading replace it with a mark, which is what makes the two rows look
        // different. The order is that of first appearance.
        QCOMPARE(serials, (QStringList{QStringLiteral("SN-LIVE"), QStringLiteral("SN-\u202ELIVE")}));
        QCOMPARE(names, (QStringList{QStringLiteral("机械臂 SN-LIVE"), QStringLiteral("机械臂 SN-‹U+202E›LIVE")}));
        QCOMPARE(serialLines, (QStringList{QStringLiteral("序列号 SN-LIVE"), QStringLiteral("序列号 SN-‹U+202E›LIVE")}));
    }

    // An update that leaves a service without a usable address takes its card away.
    void unusableUpdateWithdrawsTheCard()
    {
        PageFixture f;
        f.browser()->resolved(armService("a", "127.0.0.5", kOneSerial));
        QCOMPARE(f.kinds(), (QStringList{"single"}));
        // Same service name, but its only address is now malformed. The service must leave the
        // discovery list as well as the cards, as the check on services() shows.
        f.browser()->updated(armService("a", "999.1.2.3", kOneSerial));
        QCOMPARE(f.kinds(), QStringList{});
        QVERIFY(f.page->discovery()->services().isEmpty());
        // The return also arrives as an update, not as a newly resolved service, so an update must
        // be able to add a card that is not listed.
        f.browser()->updated(armService("a", "127.0.0.5", kOneSerial));
        QCOMPARE(f.kinds(), (QStringList{"single"}));
    }

    // The serial stays the arm's key as announced; one the link cannot carry is refused in
    // the operator's words, shown as cleaned as the card.
    void unsafeSerialIsRefusedAsShown()
    {
        PageFixture f;
        const QString serial = QStringLiteral("AB\u202ECD");
        f.browser()->resolved(armService("a", "127.0.0.5", "[\"AB\u202ECD\"]"));
        // The role gives the raw serial, and that same string is passed to connectToArm() below.
        // Passing the cleaned text would name a different arm.
        QCOMPARE(f.card(0).value("serial").toString(), serial);
        // The refusal shows in two ways: the task's result is false, and a notice carries the
        // marked form of the serial.
        QVERIFY(!runTask(f.page->connectToArm(f.key(0), serial)));
        QCOMPARE(f.notices.last(), QStringLiteral("非法的 serial: AB‹U+202E›CD"));
    }

    void quickConnectHostLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ips");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("line");
        QTest::newRow("host name is the ip") << "127.0.0.2" << "127.0.0.2" << "1.4.0"
                                             << "上次连接 · 127.0.0.2 · 固件 1.4.0";
        // Several addresses are joined with " / " inside one part, while the parts themselves are
        // separated by " · ".
        QTest::newRow("named host, two addresses") << "arm-box" << "127.0.0.2,127.0.0.5" << "1.4.0"
                                                   << "上次连接 · arm-box · 127.0.0.2 / 127.0.0.5 · 固件 1.4.0";
        QTest::newRow("no version announced") << "arm-box" << "127.0.0.2" << ""
                                              << "上次连接 · arm-box · 127.0.0.2 · 固件 未知";
    }
    void quickConnectHostLine()
    {
        QFETCH(QString, name);
        QFETCH(QString, ips);
        QFETCH(QString, version);
        QFETCH(QString, line);
        PageFixture f;
        // Set before any service is announced, so the quick card has to appear once a service with
        // S1 arrives.
        f.page->discovery()->markLastConnectedSerial("S1");
        // An unrelated service that stays listed, so the last check can tell the loss of S1's
        // cards from an emptied list.
        f.browser()->resolved(armService("other", "127.0.0.9", "[\"S9\"]"));
        QMap<QString, QString> txt;
        if (!version.isEmpty()) {
            txt.insert("sw_version", version);
        }
        f.browser()->resolved(armService(name, ips, kOneSerial, txt));
        // The quick-connect card comes first, then every service (the arm shows twice).
        QCOMPARE(f.kinds(), (QStringList{"quick", "single", "single"}));
        QCOMPARE(f.card(0).value("firstLine").toString(), line);
        QCOMPARE(f.card(0).value("name").toString(), QStringLiteral("机械臂 S1"));

        // No listed service announces it: no quick card.
        f.browser()->lost(armService(name, ips, kOneSerial, txt));
        // Three rows fall to one: the lost service takes both the quick card and the arm's own
        // card with it.
        QCOMPARE(f.kinds(), (QStringList{"single"}));
    }

    // Favourites move their card up; the model moves rows rather than resetting, and a host
    // card stays expanded across announcements.
    void favouritesAndStableRows()
    {
        PageFixture f;
        f.browser()->resolved(armService("a", "127.0.0.2", kOneSerial));
        f.browser()->resolved(armService("b", "127.0.0.3", "[\"S2\"]"));
        f.browser()->resolved(armService("h", "127.0.0.4", "[\"S3\",\"S4\"]"));
        DiscoveryCardModel* model = f.page->cards();
        // Attached after the three cards exist, so only the changes made by the favourite and the
        // updates are counted.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        // Expanded before the rows move and update, so the later check shows that the state
        // follows the key and not the row number.
        model->setExpanded("service:h_127.0.0.4", true);

        // The favourite is stored by serial, not by card key. S2 belongs to service b, which was
        // announced second and must now be at row 0.
        f.page->toggleFavorite("S2");
        QCOMPARE(f.key(0), QStringLiteral("service:b_127.0.0.3"));
        QCOMPARE(f.card(0).value("favorite").toBool(), true);
        QCOMPARE(f.notices.last(), QStringLiteral("已加入常用设备"));

        // A burst of updates with a new firmware version.
        for (int i = 0; i < 5; ++i) {
            // Each round changes the version from "0" up to "4", so the card's data really differs
            // every time and the last value must be the one shown.
            f.browser()->updated(armService("h", "127.0.0.4", "[\"S3\",\"S4\"]", {{"sw_version", QString::number(i)}}));
        }
        // Looked up after the favourite has moved a card, since a row number from before could
        // point at another one.
        const int h = model->indexOfKey("service:h_127.0.0.4");
        QVERIFY(model->isExpanded("service:h_127.0.0.4"));
        QVERIFY(f.card(h).value("firmwareSummary").toString().contains("4"));
        // A reset or a removed row would make a view drop its delegates and their state. Zero of
        // both means the cards were moved and changed in place.
        QCOMPARE(resets.count(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(model->rowCount(), 3);
    }

    void rename_data()
    {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("typed");   // given in the dialog; "" follows a stored alias "旧名"
        QTest::addColumn<QString>("alias");   // stored afterwards ("" none)
        QTest::addColumn<QString>("notice");  // null: no notice; "*": any text
        QTest::addColumn<NoticeKind>("kind");
        // The arm echoes the name in its acknowledgement, and the alias is stored with a success
        // notice.
        QTest::newRow("acknowledged") << QStringList{R"({"type":"display_name_ack","display_name":"左臂"})"} << false
                                      << "左臂" << "左臂" << "已保存机械臂名称" << NoticeKind::success;
        QTest::newRow("default name restored")
            << QStringList{R"({"type":"display_name_ack","display_name":""})"} << false << "" << ""
            << "已恢复默认名称" << NoticeKind::success;
        // An unknown_message_type answer means the arm cannot take names. The alias is still
        // stored locally, and the notice is a warning, not an error.
        QTest::newRow("unsupported keeps local alias")
            << QStringList{R"({"type":"error","reason":"unknown_message_type"})"} << false << "左臂" << "左臂"
            << "当前设备暂未升级同步命名，已保存在当前电脑" << NoticeKind::warning;
        QTest::newRow("unsupported, empty name removes the alias")
            << QStringList{R"({"type":"error","reason":"unknown_message_type"})"} << false << "" << ""
            << "已恢复默认名称；当前设备升级后可跨平台同步" << NoticeKind::warning;
        // Unlike an arm without support, one that refuses leaves no alias behind: "左臂" was typed
        // but nothing is stored.
        QTest::newRow("refused") << QStringList{R"({"type":"display_name_error","reason":"busy"})"} << false << "左臂"
                                 << "" << "保存名称失败，请稍后重试" << NoticeKind::error;
        // The "*" checks only that there is one notice of the error kind, not its words.
        QTest::newRow("silence") << QStringList{} << false << "左臂" << "" << "*" << NoticeKind::error;
        // QString() is null, unlike "", and stands for no notice at all. The kind in this row is
        // only a filler, as it is not compared.
        QTest::newRow("link fails to open") << QStringList{} << true << "左臂" << "" << QString() << NoticeKind::plain;
    }
    void rename()
    {
        QFETCH(QStringList, replies);
        QFETCH(bool, refuse);
        QFETCH(QString, typed);
        QFETCH(QString, alias);
        QFETCH(QString, notice);
        QFETCH(NoticeKind, kind);
        PageFixture f;
        useScriptedSync(f, replies, refuse);
        if (typed.isEmpty()) {
            // With an alias already stored, an empty result afterwards proves that it was removed;
            // without this the check would pass even if nothing happened. The alias is the first
            // argument and the serial the second.
            f.scope.get(robotAliasesProvider).renameRobot(QStringLiteral("旧名"), QStringLiteral("S1"));
        }
        // Closing with "" is an answer that asks for the default name, whereas close() without a
        // value cancels. Other dialogs are left unanswered.
        f.answer = [typed](DialogHandle* handle, const QString& file) {
            if (file == QLatin1String("RobotAliasDialog.qml")) {
                handle->close(typed);
            }
        };
        f.browser()->resolved(armService("a", "127.0.0.2", kOneSerial));
        runTask(f.page->renameRobotFromIps(f.key(0), "S1"));
        // The service has one address, so the name dialog opens directly, with no address choice
        // before it.
        QCOMPARE(f.dialogs, QStringList{"RobotAliasDialog.qml"});
        // value() gives an empty string for a serial that is not in the map, so "" in the table
        // matches an arm without an alias.
        QCOMPARE(f.scope.read(robotAliasesProvider).value("S1"), alias);
        if (notice.isNull()) {
            QVERIFY(f.notices.isEmpty());
        } else {
            // The count is checked before the text, so a second notice fails the test even when
            // the first one is right.
            QCOMPARE(f.notices.size(), 1);
            if (notice != QLatin1String("*")) {
                QCOMPARE(f.notices.first(), notice);
            }
            QCOMPARE(f.noticeKinds.first(), kind);
        }
        // The card follows the alias (a successful rename restarts the browse).
        if (f.page->cards()->rows().isEmpty()) {
            // Announced again only if the restart emptied the list. browser() is called afresh
            // here, so the record reaches the browser now in use.
            f.browser()->resolved(armService("a", "127.0.0.2", kOneSerial));
        }
        QCOMPARE(f.card(0).value("name").toString(), alias.isEmpty() ? QStringLiteral("机械臂 S1") : alias);
    }

    // The rename flow on its own: the arm's answer picks the one notice, and only an
    // acknowledged name asks the page to refresh.
    void renameFlowOutcome_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<NoticeKind>("kind");
        QTest::addColumn<bool>("synced");
        // Only this row expects a refresh. An arm without support gives a warning and no refresh,
        // even though the rename test shows its alias being kept locally.
        QTest::newRow("acknowledged") << R"({"type":"display_name_ack","display_name":"左臂"})" << NoticeKind::success
                                      << true;
        QTest::newRow("unsupported") << R"({"type":"error","reason":"unknown_message_type"})" << NoticeKind::warning
                                     << false;
        QTest::newRow("refused") << R"({"type":"display_name_error","reason":"busy"})" << NoticeKind::error << false;
    }
    void renameFlowOutcome()
    {
        QFETCH(QString, reply);
        QFETCH(NoticeKind, kind);
        QFETCH(bool, synced);
        PageFixture f;
        useScriptedSync(f, {reply});
        f.answer = [](DialogHandle* handle, const QString&) { handle->close(QStringLiteral("左臂")); };
        // The flow reports through the page given here, which is why its notices end up in
        // f.noticeKinds.
        RobotRenameFlow flow(f.scope, *f.page);
        // Opens the alias dialog through the fixture's navigator, so f.answer closes it and
        // f.dialogs records it. Capturing f by reference works because flow is declared later and
        // destroyed first.
        flow.askName = [&f](QString alias, QString displayName, QString serial) {
            return showRobotAliasDialog(f.navigator, alias, displayName, serial);
        };
        // A counter instead of a flag, so a refresh asked for twice would fail too.
        int refreshes = 0;
        flow.onSynced = [&refreshes] { ++refreshes; };
        runTask(flow.rename(RenameTarget{"S1", {"127.0.0.2"}, QStringLiteral("机械臂 S1"), "a"}));
        QCOMPARE(f.dialogs, QStringList{"RobotAliasDialog.qml"});
        QCOMPARE(f.noticeKinds, QList<NoticeKind>{kind});
        QCOMPARE(refreshes, synced ? 1 : 0);
    }

    void cancelledRenameChangesNothing()
    {
        PageFixture f;
        // Closing without a value is a cancel, and it applies to whichever dialog opens first.
        f.answer = [](DialogHandle* handle, const QString&) { handle->close(); };
        f.browser()->resolved(armService("a", "127.0.0.2,127.0.0.3", kOneSerial));
        // If the cancel did not end the rename, the name dialog would open next and the list below
        // would hold two files.
        runTask(f.page->renameRobotFromIps(f.key(0), "S1"));
        // Two addresses: the choice comes first, and its cancel ends the rename.
        QCOMPARE(f.dialogs, QStringList{"AddressChoiceDialog.qml"});
        QCOMPARE(f.dialogProperties.first().value("title").toString(), QStringLiteral("选择命名 IP"));
        QCOMPARE(f.dialogProperties.first().value("message").toString(),
                 QStringLiteral("检测到设备 a对外广播了多个地址，请选择要用于同步名称的 IP。"));
        QVERIFY(f.notices.isEmpty());
    }

    // The flow section and the empty state follow the view and the searching window.
    void viewsAndTexts()
    {
        DiscoveryScreenTimings t = PageFixture::fastTimings();
        // Short enough to run out within the 3000 ms wait below, which the fixture's usual 10 s
        // would outlast.
        t.discovery.searchWindow = 150ms;
        PageFixture f(t);
        // No call from the test starts the search: the page is already searching once it has been
        // built.
        QCOMPARE(f.page->currentView(), QStringLiteral("searching"));
        QCOMPARE(f.page->flowTitle(), QStringLiteral("正在搜索已联网设备"));
        QCOMPARE(f.page->emptyHeadline(), QStringLiteral("正在搜索设备..."));
        // Runs the event loop until the search window closes and goes on as soon as it has; 3000
        // ms is only the upper limit. No service was announced, so the empty state then changes
        // from searching to nothing found.
        QTRY_COMPARE_WITH_TIMEOUT(f.page->isSearching(), false, 3000);
        QCOMPARE(f.page->flowTitle(), QStringLiteral("搜索并连接"));
        QCOMPARE(f.page->emptyHeadline(), QStringLiteral("暂时没有找到已联网的机械臂"));
        QCOMPARE(f.page->emptyText(), QStringLiteral("请确认机械臂已开机，并与当前电脑处于同一网络"));

        // "新设备先去配网": the BLE view, its scan running, the browse stopped.
        f.page->activateView("provisioning");
        // Checked straight after the switch, with no event loop in between, so activateView() must
        // start the scan and stop the browse before it returns.
        QVERIFY(f.ble.scanning);
        QVERIFY(!f.browser()->running);
        QCOMPARE(f.page->flowTitle(), QStringLiteral("正在查找可配网设备"));
        QCOMPARE(f.page->switchLabel(), QStringLiteral("返回搜索"));
        QCOMPARE(f.page->refreshLabel(), QStringLiteral("重新扫描"));
        // The fixture's scan lasts 200 ms. When it ends the view stays on provisioning, and only
        // the title changes.
        QTRY_COMPARE_WITH_TIMEOUT(f.page->provisioning()->isBleScanning(), false, 3000);
        QCOMPARE(f.page->flowTitle(), QStringLiteral("首次配网"));

        // Back to the search: a new browse; the BLE scan stopped.
        FakeMdnsBrowser* before = f.browser();
        f.page->switchView();
        // A different pointer shows that a new browser was made instead of the old one being
        // started again. The old pointer is compared but not dereferenced, so the old browser need
        // not exist any more.
        QVERIFY(f.browser() != before && f.browser()->running);
        QVERIFY(!f.ble.scanning);
        QCOMPARE(f.page->refreshLabel(), QStringLiteral("重新搜索"));
    }
};

// No window is needed, as the tests read the page's state and the model directly. The moc file is
// included below because a Q_OBJECT class defined in a source file needs its generated code in the
// same unit.
QUILLMOOR_TEST_GUILESS_MAIN(TestConnectionPage)
#include "test_connection_page.moc"
