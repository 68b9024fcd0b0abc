// The print-bed pickup page against the fake workstation service and a fake capture runtime:
// catalogs and the selection, the ready gate of one-click planning, what each step stores,
// clears and says, the texts of the cards and the frames handed to the 3D view.
#include "support/fake_capture_runtime.h"
#include "support/fake_http_server.h"
#include "support/fake_workstation_service.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/workstation_fixtures.h"

#include "providers/robot_provider.h"
#include "screens/print_bed_pickup_screen.h"
#include "utils/guarded_zone.h"
#include "utils/json_write.h"
#include "support/test_class.h"

#include <QTest>

#include <memory>
#include <tuple>

namespace {

// Each test builds its own page, queues the replies it wants to differ from the fake service's
// defaults, runs the page's tasks to their end and then compares getters, texts and recorded
// requests. A queued reply answers one request to its endpoint, so replies must be queued in the
// order and number in which the page will ask. Steps build on each other: the catalogs supply the
// printer that the ready calls need, and one-click goes on to scan, estimate and plan only when
// the printer is ready. Later steps reuse values from earlier ones, such as the session id of the
// estimate.
const QString kApi = QStringLiteral("/api/print-bed-pickup/");

// A body that cannot be written as JSON goes out as an empty object, so the reply still parses.
// The status can be changed to act out a failing endpoint.
FakeHttpServer::Reply json(const Json& body, int status = 200)
{
    return jsonHttpReply(status, QByteArray::fromStdString(json_write::compact(body).value_or("{}")));
}

// Every printer is a copy of the first fixture printer with only its id replaced, so tests can
// tell printers apart by id alone. Starting from an array makes an empty id list go out as [] and
// not as null, with a count of 0.
Json printers(const QStringList& ids)
{
    Json list = Json::array();
    for (const QString& id : ids) {
        Json printer = workstationFixture(QStringLiteral("print_bed_printers"))["printers"][0];
        printer["printerId"] = id.toStdString();
        list.push_back(printer);
    }
    return Json{{"printers", list}, {"printerCount", ids.size()}};
}

// Built like the printers, but the display name follows the id as well: "r_a" becomes "工艺 r_a".
Json recipes(const QStringList& ids)
{
    Json list = Json::array();
    for (const QString& id : ids) {
        Json recipe = workstationFixture(QStringLiteral("print_bed_recipes"))["recipes"][0];
        recipe["recipeId"] = id.toStdString();
        recipe["displayName"] = ("工艺 " + id).toStdString();
        list.push_back(recipe);
    }
    return Json{{"recipes", list}, {"recipeCount", ids.size()}};
}

// One entry per chip, in order; a chip without a text gives an empty string, so positions still
// match the chips.
QStringList texts(const QVariantList& chips)
{
    QStringList out;
    for (const QVariant& chip : chips) {
        out << chip.toMap().value(QStringLiteral("text")).toString();
    }
    return out;
}

// The page with an arm selected whose capture runtime answers ready at once.
struct PrintBedPage {
    // The scope comes first because the capture runtime and the page are built on it. Members are
    // destroyed in reverse order, so the page goes before the runtime, the service and the scope
    // it uses.
    ProviderScope scope;
    FakeWorkstationService workstation;
    FakeCaptureRuntime runtime{scope};
    // Held by pointer because it can be built only once the service has an address, and because a
    // test destroys it while a request is still open.
    std::unique_ptr<PrintBedPickupScreenState> state;

    // The service must be running before its base URL is read, and the arm is selected before the
    // page is created. A service that fails to start aborts the whole test program with its error
    // text.
    PrintBedPage()
    {
        if (!workstation.start(testHost())) {
            qFatal("workstation: %s", qPrintable(workstation.errorText()));
        }
        selectRobot(SelectedRobot{{QStringLiteral("ip"), testHost().toString()}, {QStringLiteral("serial"), QStringLiteral("S1")}});
        PrintBedPickupScreenOptions options;
        options.serviceUrl = workstation.baseUrl();
        state = std::make_unique<PrintBedPickupScreenState>(scope, nullptr, options);
    }

    void selectRobot(const SelectedRobot& robot) { scope.set(selectedRobotProvider, std::optional<SelectedRobot>(robot)); }
    // Stores a live tool pose in the scope, where the page finds it; it can be called before or
    // after planning.
    void setPose(double x, double y, double z)
    {
        Pose pose;  // the tool pointing straight down
        // A half turn about X has w = cos 90° = 0 and x = sin 90° = 1, which turns the tool's Z
        // axis downwards.
        std::tie(pose.x, pose.y, pose.z, pose.qw, pose.qx) = std::make_tuple(x, y, z, 0.0, 1.0);
        scope.set(endEffectorPoseProvider, std::optional<Pose>(pose));
    }
    // Queues a reply with status 200. A test that needs another status goes to the server
    // directly.
    void enqueue(const QString& endpoint, const Json& body) { workstation.server().enqueue(kApi + endpoint, json(body)); }
    // Matches the path exactly, without the query string, and keeps the order of arrival, so
    // last() is the newest request.
    QList<FakeHttpServer::Request> requests(const QString& endpoint)
    {
        QList<FakeHttpServer::Request> out;
        for (const auto& r : workstation.server().requests()) {
            if (r.path == kApi + endpoint) {
                out << r;
            }
        }
        return out;
    }
    // An empty result can mean that the endpoint was never asked or that the body lacks the key;
    // tests use the first case to show that a step was not reached.
    QString lastBodyText(const QString& endpoint, const char* key)
    {
        const auto list = requests(endpoint);
        return list.isEmpty() ? QString() : QString::fromStdString(list.last().json->value(key, std::string()));
    }
    // Catalogs, mark ready, one-click: a plan with its candidate.
    void planWithReadyPrinter()
    {
        // The order matters: marking needs a selected printer, which the refresh provides.
        // One-click refreshes the catalogs again, so a test with its own catalogs must queue them
        // twice. A failed check in here returns only from this helper, and the calling test
        // carries on.
        runTask(state->refreshCatalogsTask());
        runTask(state->markReadyTask());
        runTask(state->oneClickTask());
        QCOMPARE(state->errorMessage(), QString());
    }
};

}  // namespace

// Qt Test runs a slot once for each row of its _data companion. Every run creates a fresh page and
// service, so no row depends on what an earlier one stored.
class TestPrintBedPickupScreen : public QObject {
    Q_OBJECT
private slots:
    void catalogRefreshKeepsOrFallsBack_data()
    {
        QTest::addColumn<QStringList>("printerIds");
        QTest::addColumn<QStringList>("recipeIds");
        QTest::addColumn<QString>("printer");  // "" none
        QTest::addColumn<QString>("recipe");
        QTest::addColumn<QString>("recipeQuery");  // the printerId asked for; "" unfiltered
        QTest::newRow("both still listed") << QStringList{"p_a", "p_b"} << QStringList{"r_a", "r_b"} << "p_b" << "r_b" << "p_b";
        // The held p_b and r_b are missing from the new lists, so the selection moves to the first
        // entries, p_c and r_c. The recipes are then asked for with p_c, which shows that the
        // printer is settled before the recipe request goes out.
        QTest::newRow("gone: the first") << QStringList{"p_c", "p_a"} << QStringList{"r_c"} << "p_c" << "r_c" << "p_c";
        QTest::newRow("no printers: unfiltered recipes") << QStringList{} << QStringList{"r_a"} << "" << "r_a" << "";
        QTest::newRow("nothing listed") << QStringList{} << QStringList{} << "" << "" << "";
    }
    // The page held p_b and r_b, with a ready check and a plan; a refresh picks again and drops
    // everything that belonged to the old selection.
    void catalogRefreshKeepsOrFallsBack()
    {
        QFETCH(QStringList, printerIds);
        QFETCH(QStringList, recipeIds);
        QFETCH(QString, printer);
        QFETCH(QString, recipe);
        QFETCH(QString, recipeQuery);
        PrintBedPage page;
        auto& s = *page.state;
        // The first refresh selects the first entries, p_a and r_a. The test then moves both
        // selections to index 1, so keeping p_b and r_b cannot be mistaken for falling back to the
        // first.
        page.enqueue("printers", printers({"p_a", "p_b"}));
        page.enqueue("recipes", recipes({"r_a", "r_b"}));
        runTask(s.refreshCatalogsTask());
        // Selecting a printer fetches its recipes, so this reply must be queued before the
        // selection. selectPrinter returns at once, hence the wait for the page to stop being busy
        // before a recipe is picked.
        page.enqueue("recipes", recipes({"r_a", "r_b"}));
        s.selectPrinter(1);
        QTRY_VERIFY(!s.busy());
        s.selectRecipe(1);
        runTask(s.markReadyTask());
        // The four chips are readiness, mode, nozzle and bed temperature; having them here makes
        // the later check for an empty list meaningful.
        QCOMPARE(s.readyChips().size(), 4);

        page.enqueue("printers", printers(printerIds));
        page.enqueue("recipes", recipes(recipeIds));
        runTask(s.refreshCatalogsTask());
        QCOMPARE(s.selectedPrinterId().value_or(QString()), printer);
        QCOMPARE(s.selectedRecipeId().value_or(QString()), recipe);
        const auto asked = page.requests("recipes");
        QCOMPARE(asked.last().queryValue(QStringLiteral("printerId")), recipeQuery);
        // queryValue gives an empty string for a blank value too, so the raw query is searched as
        // well: without a printer the key must be left out, not sent empty.
        QCOMPARE(asked.last().query.contains("printerId"), !recipeQuery.isEmpty());
        QCOMPARE(s.readyChips(), QVariantList());
        QVERIFY(!s.readyCheck() && !s.scanResult() && !s.poseEstimate() && !s.planResult());
        QCOMPARE(s.infoMessage(), QStringLiteral("打印机与工艺已刷新"));
        // The index follows the new list, not the old one: a kept p_b stays at 1, a fallback lands
        // on 0, and no selection gives -1.
        QCOMPARE(s.selectedPrinterIndex(), printer.isEmpty() ? -1 : int(printerIds.indexOf(printer)));
    }

    void selectionChanges_data()
    {
        QTest::addColumn<bool>("printerChange");
        QTest::addColumn<int>("chips");
        QTest::addColumn<QString>("recipe");
        // A ready check belongs to a printer, so its chips fall to 0 here, while the recipe change
        // in the next row keeps all 4.
        QTest::newRow("printer change") << true << 0 << "r_x";
        QTest::newRow("recipe change") << false << 4 << "r_b";
    }
    // Both drop the results; only a printer change drops the ready check, and it lists the new
    // printer's recipes and takes the first, without a line of its own.
    void selectionChanges()
    {
        QFETCH(bool, printerChange);
        QFETCH(int, chips);
        QFETCH(QString, recipe);
        PrintBedPage page;
        auto& s = *page.state;
        // With only one set queued, one-click's own refresh would be answered with the default
        // catalogs, and p_b and r_b would no longer be there to select.
        for (int refresh = 0; refresh < 2; ++refresh) {  // the button's and one-click's
            page.enqueue("printers", printers({"printer_1", "p_b"}));
            page.enqueue("recipes", recipes({"recipe_1", "r_b"}));
        }
        // Both rows start from a complete plan, so the cleared results further down are a real
        // change.
        page.planWithReadyPrinter();
        QVERIFY(s.planResult() && s.canExecute());
        const QString info = s.infoMessage();
        if (printerChange) {
            // r_x stands first, so it is the recipe expected after the printer change.
            page.enqueue("recipes", recipes({"r_x", "r_y"}));
            runTask(s.selectPrinterTask(QStringLiteral("p_b")));
            QCOMPARE(page.requests("recipes").last().queryValue(QStringLiteral("printerId")), QStringLiteral("p_b"));
        } else {
            s.selectRecipe(1);
        }
        QCOMPARE(s.readyChips().size(), chips);
        QCOMPARE(s.selectedRecipeId().value_or(QString()), recipe);
        QVERIFY(!s.scanResult() && !s.poseEstimate() && !s.planResult());
        QVERIFY(!s.canExecute());
        QCOMPARE(s.infoMessage(), info);
        QCOMPARE(s.errorMessage(), QString());
    }

    void oneClick_data()
    {
        QTest::addColumn<bool>("healthFirst");
        QTest::addColumn<bool>("markFirst");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("healthRequests");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QStringList>("chips");
        const QString gate = QStringLiteral("打印机尚未进入可取件状态，请等待冷却或人工 mark ready");
        const QStringList notReady{"Not Ready", "模式 manual", "喷嘴 32°C", "热床 28°C"};
        const QStringList ready{"Ready", "模式 manual", "喷嘴 32°C", "热床 28°C"};
        // Health is requested only while none is stored. Here one-click makes the single request;
        // in the next row the earlier refresh made it and one-click adds none, so both rows expect
        // 1. The info line is left over from the catalog refresh inside one-click.
        QTest::newRow("not ready: the gate") << false << false << gate << 1 << "打印机与工艺已刷新" << notReady;
        QTest::newRow("stored health: no request") << true << false << gate << 1 << "打印机与工艺已刷新" << notReady;
        // The mark outlasts the catalog refresh that one-click runs itself, so the gate still sees
        // a ready printer.
        QTest::newRow("marked ready: a plan") << false << true << "" << 1 << "打印板取件规划完成" << ready;
        QTest::newRow("marked ready, stored health") << true << true << "" << 1 << "打印板取件规划完成" << ready;
    }
    void oneClick()
    {
        QFETCH(bool, healthFirst);
        QFETCH(bool, markFirst);
        QFETCH(QString, error);
        QFETCH(int, healthRequests);
        QFETCH(QString, info);
        QFETCH(QStringList, chips);
        PrintBedPage page;
        auto& s = *page.state;
        if (healthFirst) {
            runTask(s.refreshHealthTask());
        }
        if (markFirst) {
            runTask(s.refreshCatalogsTask());
            runTask(s.markReadyTask());
        }
        // One-click is offered even before any catalog is loaded, since it loads them itself.
        QVERIFY(s.canOneClick());
        runTask(s.oneClickTask());
        QCOMPARE(s.errorMessage(), error);
        QCOMPARE(s.infoMessage(), info);
        QCOMPARE(page.requests("health").size(), healthRequests);
        QCOMPARE(texts(s.readyChips()), chips);
        QVERIFY(!s.busy());
        // Stopping at the gate must leave the arm's cameras alone: no scan request goes out, and
        // the reasons of the ready check are joined into one line.
        if (!error.isEmpty()) {
            QCOMPARE(s.readyReasons(), QStringLiteral("热床温度尚未降到取件阈值 · 等待人工确认可取件"));
            QVERIFY(page.requests("scan").isEmpty());
            QCOMPARE(s.stageLabel(), QStringLiteral("等待打印机就绪"));
            return;
        }
        // The hint joins the arm's serial and the printer id, here S1 and printer_1. The device
        // URL is made from the selected arm's ip, and the plan must name the session that the
        // estimate returned.
        QCOMPARE(page.lastBodyText("scan", "sessionHint"), QStringLiteral("S1_printer_1"));
        QCOMPARE(page.lastBodyText("scan", "deviceBaseUrl"), QStringLiteral("http://") + testHost().toString() + ":8894");
        QCOMPARE(page.lastBodyText("plan", "sessionId"), s.poseEstimate()->sessionId);
        QCOMPARE(s.stageLabel(), QStringLiteral("取件规划就绪"));
        QVERIFY(s.canExecute());
    }

    void scanAddressing_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("serial");  // "<none>": the record has no serial
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("error");
        const QString host = testHost().toString();
        QTest::newRow("serial") << host << "S1" << "S1_printer_1" << "";
        // The ip and the serial are both padded: " S2 " must give S2_printer_1, and the padded ip
        // must still count as an ip.
        QTest::newRow("serial trimmed") << " " + host + " " << " S2 " << "S2_printer_1" << "";
        // Without a serial, a fixed prefix takes its place in front of the printer id.
        QTest::newRow("no serial") << host << "<none>" << "printer_pickup_printer_1" << "";
        // A blank ip is refused before the scan is sent, so the empty hint here means that there
        // was no request.
        QTest::newRow("blank ip") << "  " << "S1" << "" << "当前没有可用的机器人 IP";
    }
    void scanAddressing()
    {
        QFETCH(QString, ip);
        QFETCH(QString, serial);
        QFETCH(QString, hint);
        QFETCH(QString, error);
        PrintBedPage page;
        SelectedRobot robot{{QStringLiteral("ip"), ip}};
        // The key is left out altogether, which is a different case from an empty serial.
        if (serial != "<none>") {
            robot.insert(QStringLiteral("serial"), serial);
        }
        // Replaces the arm that the page fixture selected, before any task has read it.
        page.selectRobot(robot);
        runTask(page.state->refreshCatalogsTask());
        runTask(page.state->markReadyTask());
        runTask(page.state->oneClickTask());
        QCOMPARE(page.state->errorMessage(), error);
        QCOMPARE(page.lastBodyText("scan", "sessionHint"), hint);
    }

    // The plan's own ready check replaces the one the gate read.
    void planReplacesTheReadyCheck()
    {
        PrintBedPage page;
        auto& s = *page.state;
        Json plan = workstationFixture(QStringLiteral("print_bed_plan"));
        // A null candidate is still a successful reply: planning ends without an error, but there
        // is nothing to execute.
        plan["selectedPlan"] = nullptr;
        plan["readyCheck"]["ready"] = false;
        plan["readyCheck"]["mode"] = "bridge";
        // With no reported state, both temperature chips fall back to "--".
        plan["readyCheck"]["reportedState"] = Json::object();
        plan["readyCheck"]["reasons"] = Json::array({"打印机已开始新任务"});
        page.enqueue("plan", plan);
        page.setPose(0.3, 0.0, 0.3);
        runTask(s.refreshCatalogsTask());
        runTask(s.markReadyTask());
        runTask(s.oneClickTask());
        QCOMPARE(s.errorMessage(), QString());
        QCOMPARE(s.infoMessage(), QStringLiteral("打印板取件规划完成，但当前没有可执行候选"));
        QCOMPARE(texts(s.readyChips()), (QStringList{"Not Ready", "模式 bridge", "喷嘴 --", "热床 --"}));
        QCOMPARE(s.readyReasons(), QStringLiteral("打印机已开始新任务"));
        QVERIFY(!s.canExecute());
        // Without a candidate the stage stays at the last step that gave a result, the pose
        // estimate.
        QCOMPARE(s.stageLabel(), QStringLiteral("板面位姿已估计"));
        // The pose at the tap went with the plan request.
        const Json sent = *page.requests("plan").last().json;
        // Row 0, column 3 of the matrix holds the X translation, the 0.3 set above.
        QCOMPARE(sent["currentEefPose"]["matrix"][0][3].get<double>(), 0.3);
        // The three are the live pose, the bed and the printed part; a plan with a candidate would
        // add four more.
        QCOMPARE(s.buildOverlays().size(), 3);  // no plan frames
    }

    void readyButtons_data()
    {
        QTest::addColumn<bool>("mark");
        QTest::addColumn<bool>("replyReady");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("firstChip");
        QTest::newRow("check: ready") << false << true << "打印机已就绪，可进入板载取件流程" << "Ready";
        QTest::newRow("check: not ready") << false << false << "打印机尚未就绪" << "Not Ready";
        QTest::newRow("mark: ready") << true << true << "已人工标记打印机 ready" << "Ready";
        // The info line names the action that was taken, while the chip and the stage follow the
        // reply, so the two may differ.
        QTest::newRow("mark: reply says not ready") << true << false << "已人工标记打印机 ready" << "Not Ready";
    }
    void readyButtons()
    {
        QFETCH(bool, mark);
        QFETCH(bool, replyReady);
        QFETCH(QString, info);
        QFETCH(QString, firstChip);
        PrintBedPage page;
        auto& s = *page.state;
        runTask(s.refreshCatalogsTask());
        Json reply = workstationFixture(QStringLiteral("print_bed_ready"));
        reply["ready"] = replyReady;
        // Both endpoints answer with the same kind of ready check, so one body serves either
        // button.
        page.enqueue(mark ? "mark-ready" : "check-ready", reply);
        runTask(mark ? s.markReadyTask() : s.checkReadyTask());
        QCOMPARE(s.infoMessage(), info);
        QCOMPARE(texts(s.readyChips()).value(0), firstChip);
        QCOMPARE(s.stageLabel(), replyReady ? QStringLiteral("等待取件规划") : QStringLiteral("等待打印机就绪"));
    }

    // Without a printer both buttons say so at once: no busy phase, no request, the info stays.
    void readyButtonsNeedAPrinter()
    {
        PrintBedPage page;
        auto& s = *page.state;
        // Gives the page a known info line, so the test can tell "kept" from "never set".
        runTask(s.refreshHealthTask());
        int busyChanges = 0;
        // Counts only the notifications sent while the page is busy. The one that reports the
        // error is allowed, so a plain count of changes would not do.
        connect(&s, &PrintBedPickupScreenState::changed, &s, [&] { busyChanges += s.busy() ? 1 : 0; });
        for (bool mark : {false, true}) {
            runTask(mark ? s.markReadyTask() : s.checkReadyTask());
            QCOMPARE(s.errorMessage(), QStringLiteral("请先选择打印机"));
            QCOMPARE(s.infoMessage(), QStringLiteral("打印板取件服务已刷新"));
        }
        QCOMPARE(busyChanges, 0);
        QVERIFY(page.requests("check-ready").isEmpty() && page.requests("mark-ready").isEmpty());
    }

    // A failing step shows its message in place of the info; the next action clears only the error.
    void frameKeepsTheInfo()
    {
        PrintBedPage page;
        auto& s = *page.state;
        runTask(s.refreshCatalogsTask());
        // Goes past the page's helper because that one only sends status 200.
        page.workstation.server().enqueue(kApi + "check-ready", json(Json{{"detail", "printer offline"}}, 503));
        runTask(s.checkReadyTask());
        QVERIFY(!s.errorMessage().isEmpty());
        QCOMPARE(s.infoMessage(), QStringLiteral("打印机与工艺已刷新"));
        QVERIFY(!s.busy());

        QStringList seen;  // info and error as the next action starts
        connect(&s, &PrintBedPickupScreenState::changed, &s, [&] {
            // Only the first busy notification is recorded: it shows the page after the error was
            // cleared and before the new step writes its own info.
            if (s.busy() && seen.isEmpty()) {
                seen << s.infoMessage() << s.errorMessage() << s.stageLine();
            }
        });
        runTask(s.refreshHealthTask());
        QCOMPARE(seen, (QStringList{"打印机与工艺已刷新", "", "正在检查打印板取件服务..."}));
        QCOMPARE(s.healthLine(), QStringLiteral("状态: ready · 打印机 1 · 工艺 1"));
        QCOMPARE(s.stageLine(), QStringLiteral("A1 样例流程：ready gate -> scan -> estimate -> pickup plan"));
    }

    void temperatures_data()
    {
        QTest::addColumn<QByteArray>("reported");
        QTest::addColumn<QStringList>("chips");
        // Halves round away from zero, so 214.5 gives 215 and not the even 214, while 59.49 stays
        // at 59.
        QTest::newRow("rounded to whole degrees") << QByteArray(R"({"hotendTemperatureC":214.5,"bedTemperatureC":59.49})")
                                                 << QStringList{"喷嘴 215°C", "热床 59°C"};
        QTest::newRow("absent") << QByteArray("{}") << QStringList{"喷嘴 --", "热床 --"};
        QTest::newRow("not numbers") << QByteArray(R"({"hotendTemperatureC":"hot","bedTemperatureC":null})")
                                     << QStringList{"喷嘴 --", "热床 --"};
        // A small negative value keeps its sign after rounding: -0.4 reads "-0°C". Integers are
        // accepted as well as decimals.
        QTest::newRow("negative and integer") << QByteArray(R"({"hotendTemperatureC":-0.4,"bedTemperatureC":35})")
                                              << QStringList{"喷嘴 -0°C", "热床 35°C"};
    }
    void temperatures()
    {
        QFETCH(QByteArray, reported);
        QFETCH(QStringList, chips);
        PrintBedPage page;
        runTask(page.state->refreshCatalogsTask());
        Json reply = workstationFixture(QStringLiteral("print_bed_ready"));
        reply["reportedState"] = Json::parse(reported.toStdString());
        page.enqueue("mark-ready", reply);
        runTask(page.state->markReadyTask());
        // Skips the readiness and mode chips, leaving nozzle and bed.
        QCOMPARE(texts(page.state->readyChips()).mid(2), chips);
    }

    void overlays_data()
    {
        QTest::addColumn<int>("stage");  // 0 nothing, 1 catalogs, 2 plan
        QTest::addColumn<bool>("pose");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("countChip");
        // The order is the order of drawing: bed, printed part, then the four frames of the plan.
        // A live pose goes in front, which makes 6 into 7.
        const QStringList plan{"打印板坐标系", "打印件坐标系", "抓取位", "夹取点", "离板抬起", "出料放置位"};
        QTest::newRow("nothing") << 0 << false << QStringList{} << "等待关键帧";
        QTest::newRow("live pose only") << 0 << true << QStringList{"当前末端"} << "1 个关键帧";
        QTest::newRow("printer selected") << 1 << false << QStringList{"打印板坐标系"} << "1 个关键帧";
        QTest::newRow("planned") << 2 << false << plan << "6 个关键帧";
        QTest::newRow("planned with pose") << 2 << true << QStringList{"当前末端"} + plan << "7 个关键帧";
    }
    void overlays()
    {
        QFETCH(int, stage);
        QFETCH(bool, pose);
        QFETCH(QStringList, labels);
        QFETCH(QString, countChip);
        PrintBedPage page;
        auto& s = *page.state;
        // The stages add up: stage 2 runs this refresh too and then the whole planning sequence.
        if (stage >= 1) {
            runTask(s.refreshCatalogsTask());
        }
        if (stage >= 2) {
            page.planWithReadyPrinter();
        }
        if (pose) {
            page.setPose(0.25, 0.05, 0.3);
        }
        const QList<SceneFrameOverlay> frames = s.buildOverlays();
        QStringList seen;
        for (const SceneFrameOverlay& f : frames) {
            seen << f.label;
            QCOMPARE(f.matrix.size(), 4);
            // The ghost gripper belongs to the grasp frame alone.
            QCOMPARE(f.showGhostGripper, f.label == QStringLiteral("抓取位"));
        }
        QCOMPARE(seen, labels);
        QCOMPARE(s.sceneChips().value(1), countChip);
        QCOMPARE(s.sceneChips().value(0), stage == 2 ? QStringLiteral("含打印件拟合模型") : QStringLiteral("仅场景点云"));
    }

    // The scene chip asks whether the estimate carries an aligned model path at all, as the
    // assembly page does: an empty one still counts.
    void sceneChipFollowsTheAlignedModel_data()
    {
        QTest::addColumn<QByteArray>("aligned");  // "absent" drops the key
        QTest::addColumn<QString>("chip");
        QTest::newRow("a path") << QByteArray(R"("/tmp/aligned.ply")") << "含打印件拟合模型";
        QTest::newRow("empty") << QByteArray(R"("")") << "含打印件拟合模型";
        QTest::newRow("absent") << QByteArray("absent") << "仅场景点云";
    }
    void sceneChipFollowsTheAlignedModel()
    {
        QFETCH(QByteArray, aligned);
        QFETCH(QString, chip);
        PrintBedPage page;
        Json estimate = workstationFixture(QStringLiteral("print_bed_estimate"));
        // "absent" is a marker and not JSON, so it is handled before parsing. The other rows carry
        // their quotes with them, so the two-character text "" parses to an empty string.
        if (aligned == "absent") {
            estimate.erase("alignedModelPath");
        } else {
            estimate["alignedModelPath"] = Json::parse(aligned.toStdString());
        }
        page.enqueue("estimate-pose", estimate);
        page.planWithReadyPrinter();
        QCOMPARE(page.state->sceneChips().value(0), chip);
    }

    // Colours, axis scales and the ghost gripper's opening of each frame.
    void overlayLooks()
    {
        PrintBedPage page;
        page.planWithReadyPrinter();
        // The pose is set after planning and still appears, since the overlays are built from the
        // live pose at the time of the call.
        page.setPose(0.25, 0.05, 0.3);
        const QList<SceneFrameOverlay> frames = page.state->buildOverlays();
        // Listed in frame order: live pose, bed, part, grasp, then the rest of the plan. The
        // leading FF of each colour is full opacity.
        const QList<std::tuple<quint32, double>> looks{{0xFF38BDF8, 0.08}, {0xFFF59E0B, 0.1}, {0xFF22C55E, 0.08},
                                                       {0xFFA78BFA, 0.1},  {0xFFF97316, 0.08}, {0xFF14B8A6, 0.08},
                                                       {0xFFEAB308, 0.08}};
        // Returns on a mismatch, so the fixed indexes below cannot run past the list.
        QCOMPARE(frames.size(), looks.size());
        for (int i = 0; i < frames.size(); ++i) {
            QCOMPARE(frames[i].color, std::get<0>(looks[i]));
            QCOMPARE(frames[i].axisScale, std::get<1>(looks[i]));
        }
        QCOMPARE(frames[3].gripperOpeningMm, std::optional<double>(70.0));
        QCOMPARE(frames[0].matrix[0][3], 0.25);
        // The scene's version key is the session id, so a new session gives the 3D view a new key.
        QCOMPARE(page.state->sceneVersionKey(), page.state->poseEstimate()->sessionId);
    }

    void summaryCards_data()
    {
        QTest::addColumn<QByteArray>("translation");
        QTest::addColumn<QByteArray>("ik");  // "absent" drops the key
        QTest::addColumn<QString>("estimateDetail");
        QTest::addColumn<QString>("planDetail");
        QTest::newRow("reachable") << QByteArray("[0.32,0.1,0.03]") << QByteArray("true") << "rmse 0.0015 · (0.320, 0.100, 0.030)"
                                   << "开口 70.0 mm · IK 可达";
        // A translation with fewer than three numbers is shown as N/A as a whole, not as the part
        // that is there.
        QTest::newRow("unreachable, short translation") << QByteArray("[0.32]") << QByteArray("false") << "rmse 0.0015 · N/A"
                                                        << "开口 70.0 mm · IK 不可达";
        // A missing reachability flag is a third state of its own, shown as unchecked and not as
        // unreachable.
        QTest::newRow("unchecked") << QByteArray("[]") << QByteArray("absent") << "rmse 0.0015 · N/A" << "开口 70.0 mm · IK 未检查";
    }
    void summaryCards()
    {
        QFETCH(QByteArray, translation);
        QFETCH(QByteArray, ik);
        QFETCH(QString, estimateDetail);
        QFETCH(QString, planDetail);
        PrintBedPage page;
        Json estimate = workstationFixture(QStringLiteral("print_bed_estimate"));
        // Only the translation is replaced, so fitness and rmse keep their fixture values in every
        // row.
        estimate["objectPose"]["translationXyz"] = Json::parse(translation.toStdString());
        page.enqueue("estimate-pose", estimate);
        Json plan = workstationFixture(QStringLiteral("print_bed_plan"));
        if (ik == "absent") {
            plan["selectedPlan"].erase("ikReachable");
        } else {
            plan["selectedPlan"]["ikReachable"] = Json::parse(ik.toStdString());
        }
        page.enqueue("plan", plan);
        page.planWithReadyPrinter();
        const QVariantList cards = page.state->summaryCards();
        // Checked first because the two lambdas below index the cards directly.
        QCOMPARE(cards.size(), 4);
        const auto detail = [&cards](int i) { return cards[i].toMap().value(QStringLiteral("detail")).toString(); };
        const auto value = [&cards](int i) { return cards[i].toMap().value(QStringLiteral("value")).toString(); };
        QCOMPARE(value(0), QStringLiteral("取件规划就绪"));
        QCOMPARE(detail(0), QStringLiteral("会话 ") + page.state->poseEstimate()->sessionId + QStringLiteral(" · printer_1"));
        QCOMPARE(value(1), QStringLiteral("单件直取"));
        QCOMPARE(detail(1), QStringLiteral("打印件 bracket_a · cool_then_direct_pick"));
        QCOMPARE(value(2), QStringLiteral("fitness 0.880"));
        QCOMPARE(detail(2), estimateDetail);
        QCOMPARE(value(3), QStringLiteral("侧边夹取"));
        QCOMPARE(detail(3), planDetail);
        QCOMPARE(page.state->selectionSummary(),
                 QStringLiteral("bed-slinger · 1 个观察位 · single_part_single_pick · bed clearance 2.5 mm"));
    }

    void cardsBeforeAnything()
    {
        PrintBedPage page;
        QStringList seen;
        // Value and detail are joined so that one comparison covers all the cards and shows the
        // differing texts together.
        for (const QVariant& card : page.state->summaryCards()) {
            const QVariantMap m = card.toMap();
            seen << m.value(QStringLiteral("value")).toString() + " | " + m.value(QStringLiteral("detail")).toString();
        }
        QCOMPARE(seen, (QStringList{"等待打印机就绪 | 会话 未创建 · 未选择打印机", "未选择取件工艺 | 请选择打印机与工艺",
                                    "等待估计 | 一键取件规划会自动完成扫描与位姿估计",
                                    "等待规划 | Ready gate、板面 ROI 和 top-down 约束会自动生效"}));
        QCOMPARE(page.state->selectionSummary(), QString());
        QCOMPARE(page.state->selectedPrinterIndex(), -1);
    }

    // Closing the page mid-request: the reply is dropped and nothing of the page is touched.
    void closingMidRequestDropsTheReply()
    {
        PrintBedPage page;
        FakeHttpServer::Reply slow = json(printers({"p_late"}));
        // The delay leaves time to close the page between the arrival of the request and its
        // reply.
        slow.delayMs = 150;
        page.workstation.server().enqueue(kApi + "printers", slow);
        QStringList reported;
        guarded_zone::setObserver([&reported](const QString& e) { reported << e; });
        guarded_zone::spawn(page.state->refreshCatalogsTask());
        // Waits until the request has reached the server; closing earlier would only test a
        // request that was never sent.
        QTRY_COMPARE(page.requests("printers").size(), 1);
        page.state.reset();
        // 400 ms is well past the 150 ms delay, so the late reply has had its chance to reach the
        // destroyed page.
        QTest::qWait(400);
        // The observer holds a reference to the local list, so it must be removed before that list
        // goes out of scope.
        guarded_zone::setObserver({});
        QCOMPARE(reported, QStringList());
        // The recipes are fetched after the printers, so no such request means that the task did
        // not go on after the close.
        QVERIFY(page.requests("recipes").isEmpty());
    }

    // Execution needs a plan with a candidate; the check sets only the error.
    void executeWithoutAPlan()
    {
        PrintBedPage page;
        // Sets an info line first, so the check below can show that the refusal leaves it alone.
        runTask(page.state->refreshHealthTask());
        runTask(page.state->executeTask());
        QCOMPARE(page.state->errorMessage(), QStringLiteral("请先生成可执行的打印板取件规划"));
        QCOMPARE(page.state->infoMessage(), QStringLiteral("打印板取件服务已刷新"));
        QVERIFY(page.requests("execute").isEmpty());
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
QUILLMOOR_TEST_GUILESS_MAIN(TestPrintBedPickupScreen)
#include "test_print_bed_pickup_screen.moc"
