// The assembly page's state against the fake workstation service and a fake capture runtime:
// what each action clears, stores and says; one-click and its gates; the recorded place pose;
// the estimate texts; the presets; the selections; the scan's target; a page closed mid-scan.
#include "assembly_page_fixture.h"

#include "utils/guarded_zone.h"
#include "support/test_class.h"

#include <QTest>

namespace {

// A page with an arm pose known.
struct Page : AssemblyPage {
    // Recording a place pose and the plan body's currentEefPose both take the arm's pose, so it is
    // set before any test step runs. Tests that need another pose overwrite
    // endEffectorPoseProvider themselves.
    Page() { setPose(true); }

    // Stops the test at the first error left by the steps, but a failed QCOMPARE in a helper only
    // returns from the helper; the calling test goes on.
    void runToPlan()
    {
        run(kStepsToEstimate + QStringLiteral(" plan"));
        QCOMPARE(state->errorMessage(), QString());
    }
    // A plan made with a recorded place pose: every result and the override held.
    void runToPlanWithOverride()
    {
        // The order matters: recording a place pose drops the plan, so the plan is made first, the
        // pose recorded, and the plan made again. Only after the second plan do a plan and an
        // override stand together.
        runToPlan();
        state->recordCurrentPlacePose();
        run(QStringLiteral("plan"));
    }
};

// Errors that reached the event loop unhandled.
struct ReportedErrors {
    QStringList errors;
    // The observer is global and captures this, so the object must stay where it was built and
    // outlive whatever may still report. Declare it before the page in a test: locals are
    // destroyed in reverse order, so the page goes first.
    ReportedErrors() { guarded_zone::setObserver([this](const QString& e) { errors << e; }); }
    // Clearing the observer keeps a later test from calling into a destroyed object.
    ~ReportedErrors() { guarded_zone::setObserver({}); }
};

}  // namespace

// Each test, and each data row, builds its own Page, so queued replies, request counts and
// recorded poses do not carry over from one row to the next.
class TestAssemblyTaskState : public QObject {
    Q_OBJECT
private slots:
    // From a page holding every result and a recorded place pose: what each action leaves, the
    // selected cluster and the info it sets ("-": the info before the action stays).
    void actionTable_data()
    {
        QTest::addColumn<QString>("action");
        // One letter for each thing still held, in the order the steps produce them: s scan, r
        // reconstruction, g segmentation, e estimate, p plan, o recorded place pose. A step
        // normally drops what was computed from its own result, which is why most rows are a
        // prefix of "srgepo" with or without the o.
        QTest::addColumn<QString>("present");
        QTest::addColumn<qint64>("rank");  // -1: none
        QTest::addColumn<QString>("info");
        // The fake's stock plan reply says the override was not applied, so planning with a
        // recorded pose ends in this text instead of the usual success text.
        const QString notApplied = QStringLiteral("安装点记录未生效，可能需要重启 workstation service");
        QTest::newRow("检查服务") << "health" << "srgepo" << qint64(0) << "装配服务已就绪";
        // Refreshing the catalogs drops the recorded place pose but leaves the plan made with it.
        // One-click relies on the same step to plan without an old override.
        QTest::newRow("刷新工件/工序") << "catalogs" << "srgep" << qint64(0) << "工件与工序已刷新";
        // Scan, reconstruction and clusters do not depend on the part, so they and the selected
        // rank survive. The estimate, plan and override belong to the old part and go; the info is
        // emptied, not kept.
        QTest::newRow("part change") << "part" << "srg" << qint64(0) << "";
        QTest::newRow("process change, same process") << "process" << "srge" << qint64(0) << "-";
        // The estimate was made for the other cluster, so it and the plan go. The place pose is
        // independent of the cluster and stays.
        QTest::newRow("cluster change") << "cluster" << "srgo" << qint64(1) << "-";
        // A new scan is the one step here that drops the override along with the later results;
        // reconstruction, segmentation and estimate keep it.
        QTest::newRow("扫描") << "scan" << "s" << qint64(-1) << "扫描完成，共保存 8 帧";
        // The clusters go with the old cloud, so no rank may stay selected.
        QTest::newRow("重建") << "reconstruct" << "sro" << qint64(-1) << "点云重建完成，共 2000 个点";
        // With fresh clusters in the reply a rank is selected again without the operator: here 0.
        QTest::newRow("分割") << "segment" << "srgo" << qint64(0) << "场景分割完成，得到 2 个聚类";
        QTest::newRow("位姿估计") << "estimate" << "srgeo" << qint64(0) << "已自动选择目标聚类 Rank 0，icp，fitness 0.910";
        QTest::newRow("装配规划") << "plan" << "srgepo" << qint64(0) << notApplied;
        QTest::newRow("记录安装点") << "record" << "srgeo" << qint64(0) << "已记录当前末端为装配位姿，重新装配规划后生效";
        QTest::newRow("preset chip") << "preset" << "srgepo" << qint64(0) << "-";
        QTest::newRow("去桌面") << "table" << "srgepo" << qint64(0) << "-";
    }
    void actionTable()
    {
        QFETCH(QString, action);
        QFETCH(QString, present);
        QFETCH(qint64, rank);
        QFETCH(QString, info);
        Page page;
        page.runToPlanWithOverride();
        QCOMPARE(page.present(), QStringLiteral("srgepo"));
        auto& s = *page.state;
        // Taken after the set-up and before the action, since "-" in the table means that exactly
        // this text must still stand.
        const QString infoBefore = s.infoMessage();
        if (action == "part") {
            runTask(s.partChangedTask(QStringLiteral("bracket_b")));
            QCOMPARE(s.selectedPartId(), std::optional<QString>(QStringLiteral("bracket_b")));
            // The process is chosen anew from the list fetched for the new part. The fake offers
            // insert_peg there too, so the id looks unchanged although the list was requested
            // again, as the next check shows.
            QCOMPARE(s.selectedProcessId(), std::optional<QString>(QStringLiteral("insert_peg")));
            QCOMPARE(page.requests("assembly_processes").last().queryValue(QStringLiteral("partId")), QStringLiteral("bracket_b"));
        } else if (action == "process") {
            // Passes the id already selected on purpose: the handler does not compare, it drops
            // plan and override even so.
            s.handleProcessChanged(s.selectedProcessId());
        } else if (action == "cluster") {
            s.handleClusterChanged(1);
        } else if (action == "record") {
            s.recordCurrentPlacePose();
        } else if (action == "preset") {
            s.applySegmentationPreset(SegmentationPreset::fine);
        } else if (action == "table") {
            s.setRemoveTablePlane(false);
        } else {
            // The remaining action names are step words the fixture runs itself, as in the "health
            // scan" strings of the other tests.
            page.run(action);
        }
        QCOMPARE(s.errorMessage(), QString());
        QCOMPARE(page.present(), present);
        QCOMPARE(s.selectedClusterRank(), rank < 0 ? std::nullopt : std::optional<qint64>(rank));
        QCOMPARE(s.infoMessage(), info == "-" ? infoBefore : info);
        QVERIFY(!s.busy());
        QCOMPARE(s.busyLabel(), QString());
    }

    // Pressing "扫描" empties the page before its request goes out; closing the page while the
    // scan waits drops the reply: nothing is written and nothing fails.
    void scanClearsAtOnceAndAClosedPageDropsTheReply()
    {
        ReportedErrors reported;
        Page page;
        page.runToPlanWithOverride();
        FakeHttpServer::Reply slow = jsonHttpReply(200, workstationFixtureBytes(QStringLiteral("point_cloud_scan")));
        // Long enough that the page can be closed while the request is still waiting for its
        // answer.
        slow.delayMs = 300;
        page.service.server().enqueue(workstationPathOf("point_cloud_scan"), slow);
        // Spawned, not run to the end: the task runs up to its first wait before spawn returns, so
        // the checks below see the page as the tap left it, before any reply.
        guarded_zone::spawn(page.state->startScanTask());
        QCOMPARE(page.present(), QString());
        QCOMPARE(page.state->selectedClusterRank(), std::optional<qint64>());
        QCOMPARE(page.state->infoMessage(), QString());
        QVERIFY(page.state->busy());
        QCOMPARE(page.state->busyLabel(), QStringLiteral("正在采集装配扫描..."));
        // One scan came from the set-up, this is the second. Waiting for it makes sure the page
        // closes with the request already at the service, not before it was sent.
        QTRY_COMPARE(page.requests("point_cloud_scan").size(), 2);
        page.state.reset();
        // The delayed reply has to be finished on the fake's side first, otherwise the test could
        // end before the case it is about has happened.
        QTRY_COMPARE(page.service.server().inFlight(), 0);
        QTest::qWait(50);  // the reply's resumption runs
        QCOMPARE(reported.errors, QStringList());
    }

    // One-click's gates: a failure ends the chain, the steps before it keep their effects.
    void oneClickGates_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        // Whether the parts catalog is held at the end. It tells a stop at the health gate (false)
        // from a stop after the catalog step (true).
        QTest::addColumn<bool>("catalogs");
        QTest::newRow("service not ready") << "point_cloud_health"
                                           << QByteArray("{\"ok\":false,\"status\":\"degraded\",\"partCount\":0,\"processCount\":0}")
                                           << "装配服务未就绪，请先检查服务" << false;
        // An empty catalog is still stored as a result; the gate looks at its content. So
        // has_value() is true here although there is no part to choose.
        QTest::newRow("no parts") << "assembly_parts" << QByteArray("{\"parts\":[],\"partCount\":0}")
                                  << "当前没有可用的工件资产" << true;
        QTest::newRow("no process") << "assembly_processes" << QByteArray("{\"processes\":[],\"processCount\":0}")
                                    << "请先准备至少一套工件与工序" << true;
    }
    void oneClickGates()
    {
        QFETCH(QString, fixture);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        QFETCH(bool, catalogs);
        Page page;
        // The queued reply answers the next request to that path only; the other paths keep their
        // stock answers, so each row breaks exactly one gate.
        page.service.server().enqueue(workstationPathOf(fixture), jsonHttpReply(200, reply));
        runTask(page.state->oneClickTask());
        QCOMPARE(page.state->errorMessage(), error);
        // Holds in the "not ready" row as well: the reply is stored before its ok flag ends the
        // chain.
        QVERIFY(page.state->health().has_value());
        QCOMPARE(page.state->partsCatalog().has_value(), catalogs);
        QCOMPARE(page.requests("point_cloud_scan").size(), 0);
        // The cameras on the arm must not be started either, not just the workstation's scan left
        // out.
        QCOMPARE(page.runtime.arm->controlRequests(QStringLiteral("start_capture_runtime")).size(), 0);
        QCOMPARE(page.state->currentStageLabel(), catalogs ? QStringLiteral("等待开始") : QStringLiteral("待连接服务"));
    }

    // A one-click run whose scan fails keeps the new health and catalogs and the earlier plan:
    // "执行" stays possible.
    void oneClickScanFailureKeepsTheEarlierPlan()
    {
        Page page;
        runTask(page.state->oneClickTask());
        QCOMPARE(page.state->errorMessage(), QString());
        QCOMPARE(page.state->infoMessage(), QStringLiteral("一键规划完成，已生成装配关键帧"));
        QVERIFY(page.state->canExecute());
        // The message in a 500 reply's body becomes the page's error text word for word.
        page.enqueue("point_cloud_scan", Json{{"message", "相机离线"}}, 500);
        runTask(page.state->oneClickTask());
        QCOMPARE(page.state->errorMessage(), QStringLiteral("相机离线"));
        QCOMPARE(page.requests("point_cloud_health").size(), 2);
        QCOMPARE(page.requests("assembly_parts").size(), 2);
        // Unlike the "扫描" button, which empties the page at once, one-click leaves the earlier
        // results in place until its own scan has succeeded.
        QCOMPARE(page.present(), QStringLiteral("srgep"));
        QVERIFY(page.state->canExecute());
        QVERIFY(!page.state->busy());
    }

    // One-click uses the pose of the tap for its plan, even when the arm moves meanwhile.
    void oneClickPlansWithThePoseOfTheTap()
    {
        Page page;
        guarded_zone::spawn(page.state->oneClickTask());
        // Set while the one-click task is waiting on its first reply. The plan body must still
        // hold x 0.25 and z 0.2 from the set-up, not 0.4 and 0.3 from this pose.
        page.scope.set(endEffectorPoseProvider, std::optional<Pose>(topDownPose(0.4, 0.1, 0.3)));
        QTRY_VERIFY(!page.state->busy());
        QCOMPARE(page.state->errorMessage(), QString());
        const Json sent = *page.requests("assembly_plan").last().json;
        QCOMPARE(sent["currentEefPose"]["matrix"][0][3].get<double>(), 0.25);
        QCOMPARE(sent["currentEefPose"]["matrix"][2][3].get<double>(), 0.2);
        QVERIFY(!sent.contains("placePoseOverride"));
    }

    // A recorded place pose goes with the next "装配规划"; a reply that did not apply it keeps
    // the plan and says so; one-click drops it with its catalog step.
    void placePoseOverride_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("applied");  // -1: the fake's reply (false)
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("info");
        QTest::newRow("plan, not applied") << "plan" << -1 << true << "安装点记录未生效，可能需要重启 workstation service";
        QTest::newRow("plan, applied") << "plan" << 1 << true << "装配规划完成，已选抓取模板 顶部夹取";
        // The catalog step inside one-click forgets the recorded pose, so the body has no override
        // and the reply's false flag is not reported as a failure.
        QTest::newRow("one-click") << "oneClick" << -1 << false << "一键规划完成，已生成装配关键帧";
    }
    void placePoseOverride()
    {
        QFETCH(QString, action);
        QFETCH(int, applied);
        QFETCH(bool, sent);
        QFETCH(QString, info);
        Page page;
        page.runToPlan();
        // Differs from the set-up pose in each coordinate, so y 0.15 in the request can only come
        // from the recording.
        page.scope.set(endEffectorPoseProvider, std::optional<Pose>(topDownPose(0.35, 0.15, 0.1)));
        page.state->recordCurrentPlacePose();
        // A plan made for the old place must not stay executable: recording removes it, and
        // canExecute() stays false until the next plan.
        QVERIFY(!page.state->planResult());
        QVERIFY(!page.state->canExecute());
        if (applied >= 0) {
            Json reply = workstationFixture(QStringLiteral("assembly_plan"));
            reply["placePoseOverrideApplied"] = applied == 1;
            page.enqueue("assembly_plan", reply);
        }
        page.run(action);
        QCOMPARE(page.state->errorMessage(), QString());
        QCOMPARE(page.state->infoMessage(), info);
        QVERIFY(page.state->planResult().has_value());
        const Json body = *page.requests("assembly_plan").last().json;
        QCOMPARE(body.contains("placePoseOverride"), sent);
        if (sent) {
            QCOMPARE(body["placePoseOverride"]["matrix"][1][3].get<double>(), 0.15);
            // A top-down pose has its tool z axis pointing at the table, hence -1. This checks
            // that the rotation is sent along with the position.
            QCOMPARE(body["placePoseOverride"]["matrix"][2][2].get<double>(), -1.0);
        }
    }

    void estimateTexts_data()
    {
        QTest::addColumn<bool>("autoSelected");
        // Parsed as JSON below so that one column can hold both null and a string. Null and an
        // empty string both leave the " · ..." ending off the info.
        QTest::addColumn<QByteArray>("fallback");  // JSON value
        QTest::addColumn<QString>("info");
        QTest::newRow("auto, no fallback") << true << QByteArray("null") << "已自动选择目标聚类 Rank 1，icp，fitness 0.876";
        QTest::newRow("chosen, empty fallback") << false << QByteArray("\"\"")
                                                << "工件位姿估计完成，当前聚类 Rank 1，icp，fitness 0.876";
        QTest::newRow("chosen, fallback") << false << QByteArray("\"centroid\"")
                                          << "工件位姿估计完成，当前聚类 Rank 1，icp，fitness 0.876 · centroid";
    }
    void estimateTexts()
    {
        QFETCH(bool, autoSelected);
        QFETCH(QByteArray, fallback);
        QFETCH(QString, info);
        Page page;
        page.run(QStringLiteral("catalogs scan reconstruct segment"));
        Json reply = workstationFixture(QStringLiteral("assembly_estimate"));
        reply["autoSelectedCluster"] = autoSelected;
        reply["poseFallback"] = Json::parse(fallback.toStdString());
        // Segmentation has selected rank 0, so a 1 afterwards proves that the reply's rank
        // replaced it.
        reply["clusterRank"] = 1;
        // Shown with three decimals: 0.87612 becomes 0.876.
        reply["fitness"] = 0.87612;
        page.enqueue("assembly_estimate", reply);
        runTask(page.state->estimatePoseTask());
        QCOMPARE(page.state->errorMessage(), QString());
        QCOMPARE(page.state->infoMessage(), info);
        // The reply's cluster becomes the selected one.
        QCOMPARE(page.state->selectedClusterRank(), std::optional<qint64>(1));
    }

    void presets_data()
    {
        QTest::addColumn<QString>("voxel");
        QTest::addColumn<QString>("selected");  // preset labels
        QTest::newRow("default 3.0") << "3.0" << "标准";
        QTest::newRow("3.1") << "3.1" << "";
        // The comparison has a tolerance: 0.04 off still counts as the 3.0 preset, 0.1 off in the
        // row above does not.
        QTest::newRow("3.04") << "3.04" << "标准";
        QTest::newRow("letters read as 3.0") << "abc" << "标准";
        // Blanks around the number are ignored, and "4" matches without the decimal the preset
        // writes.
        QTest::newRow("4") << " 4 " << "快速";
    }
    void presets()
    {
        QFETCH(QString, voxel);
        QFETCH(QString, selected);
        Page page;
        page.state->setVoxelText(voxel);
        QString chosen;
        for (const SegmentationPresetInfo& p : AssemblyTaskScreenState::segmentationPresets()) {
            // Labels are joined, not assigned, so two presets selected at once would show up as a
            // wrong string.
            chosen += page.state->isSegmentationPresetSelected(p.preset) ? p.label : QString();
        }
        QCOMPARE(chosen, selected);
        page.state->applySegmentationPreset(SegmentationPreset::fine);
        QCOMPARE(page.state->voxelText(), QStringLiteral("2.0"));
    }

    // Choosing the part already selected does nothing; the process already selected drops the
    // plan and the recorded place pose.
    void sameSelection()
    {
        Page page;
        page.runToPlanWithOverride();
        // Taken after the set-up has already asked for process lists; only the count's growth
        // tells whether a part change reached the service.
        const qsizetype processLists = page.requests("assembly_processes").size();
        runTask(page.state->partChangedTask(QStringLiteral("bracket_a")));
        // An empty choice, as from a cleared drop-down, is ignored like the part already selected.
        runTask(page.state->partChangedTask(std::nullopt));
        QCOMPARE(page.requests("assembly_processes").size(), processLists);
        QCOMPARE(page.present(), QStringLiteral("srgepo"));
        page.state->handleProcessChanged(QStringLiteral("insert_peg"));
        QCOMPARE(page.present(), QStringLiteral("srge"));
    }

    // The fields as a scan reads them, and the record it scans for.
    void scanRequest_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("hasSerial");
        QTest::addColumn<QStringList>("fields");  // count, interval, settle
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<double>("interval");
        QTest::addColumn<double>("settle");
        const QString ip = testHost().toString();
        QTest::newRow("defaults") << ip << true << QStringList{"8", "0.8", "0.3"} << "" << "S1" << qint64(8) << 0.8 << 0.3;
        // Without a serial number the hint falls back to the fixed word "assembly", both for the
        // arm's capture runtime and for the workstation.
        QTest::newRow("no serial") << ip << false << QStringList{"2", "1.5", "0"} << "" << "assembly" << qint64(2) << 1.5 << 0.0;
        // Text that is no number falls back to the field's own default: "abc" gives 8, the empty
        // field 0.8 and the blank one 0.3.
        QTest::newRow("letters and empty fields") << ip << true << QStringList{"abc", "", " "} << "" << "S1" << qint64(8) << 0.8
                                                  << 0.3;
        // Numbers that can be read are passed on without clamping, even 0 frames or a negative
        // interval.
        QTest::newRow("zero sent as is") << ip << true << QStringList{"0", "-1", "1e308"} << "" << "S1" << qint64(0) << -1.0
                                         << 1e308;
        // A blank address stops the scan before anything is sent. The hint and numbers of this row
        // are fillers, since the test returns before comparing them.
        QTest::newRow("blank ip") << "  " << true << QStringList{"8", "0.8", "0.3"} << "当前没有可用的机器人 IP" << "" << qint64(0)
                                  << 0.0 << 0.0;
    }
    void scanRequest()
    {
        QFETCH(QString, ip);
        QFETCH(bool, hasSerial);
        QFETCH(QStringList, fields);
        QFETCH(QString, error);
        QFETCH(QString, hint);
        QFETCH(qint64, count);
        QFETCH(double, interval);
        QFETCH(double, settle);
        Page page;
        page.selectRobot(ip, hasSerial ? std::optional<QString>(QStringLiteral("S1")) : std::nullopt);
        page.state->setCaptureCountText(fields[0]);
        page.state->setIntervalText(fields[1]);
        page.state->setSettleText(fields[2]);
        runTask(page.state->startScanTask());
        QCOMPARE(page.state->errorMessage(), error);
        const QList<Json> starts = page.runtime.arm->controlRequests(QStringLiteral("start_capture_runtime"));
        if (!error.isEmpty()) {
            QCOMPARE(starts.size(), 0);
            QCOMPARE(page.requests("point_cloud_scan").size(), 0);
            return;
        }
        QCOMPARE(starts.size(), 1);
        QCOMPARE(QString::fromStdString(starts[0].value("sn", "")), hint);
        const Json body = *page.requests("point_cloud_scan").last().json;
        // A null session asks for a new one, with only the hint to name it; the earlier session is
        // not continued.
        QVERIFY(body["sessionId"].is_null());
        QCOMPARE(QString::fromStdString(body["sessionHint"].get<std::string>()), hint);
        QCOMPARE(QString::fromStdString(body["deviceBaseUrl"].get<std::string>()),
                 QStringLiteral("http://") + ip + QStringLiteral(":8894"));
        QCOMPARE(body["count"].get<qint64>(), count);
        QCOMPARE(body["intervalSeconds"].get<double>(), interval);
        QCOMPARE(body["settleSeconds"].get<double>(), settle);
    }

    // What the later steps send: reconstruction never removes the table, segmentation takes the
    // voxel field and the chip, an estimate without a chosen cluster asks for rank 1.
    void stepRequests()
    {
        Page page;
        page.run(QStringLiteral("catalogs scan reconstruct"));
        // The table chip has not been touched at this point and does not matter to this step; the
        // chip's value goes out with segmentation.
        const Json reconstruct = *page.requests("point_cloud_reconstruct").last().json;
        QCOMPARE(reconstruct["removeTablePlane"].get<bool>(), false);
        QVERIFY(reconstruct["gripperExclusionBoxMm"] == Json::parse("[-110.0,115.0,10.0,100.0,0.0,165.0]"));
        page.state->setVoxelText(QStringLiteral("2.5"));
        page.state->setRemoveTablePlane(false);
        // An empty cluster list is a valid reply: the segmentation counts as done, no rank is
        // selected, and the estimate may still be asked for.
        page.enqueue("point_cloud_segment", Json::parse("{\"sessionId\":\"session-1\",\"clusters\":[],\"clusterCount\":0}"));
        runTask(page.state->segmentationTask());
        const Json segment = *page.requests("point_cloud_segment").last().json;
        QCOMPARE(segment["voxelSizeMm"].get<double>(), 2.5);
        QCOMPARE(segment["removeTablePlane"].get<bool>(), false);
        QCOMPARE(page.state->selectedClusterRank(), std::optional<qint64>());
        runTask(page.state->estimatePoseTask());
        const Json estimate = *page.requests("assembly_estimate").last().json;
        // With nothing selected the request falls back to rank 1, not 0, although ranks start at 0
        // in the stock reply.
        QCOMPARE(estimate["clusterRank"].get<qint64>(), 1);
        QCOMPARE(QString::fromStdString(estimate["partId"].get<std::string>()), QStringLiteral("bracket_a"));
    }

    // The checks before a frame set only the error; the info stays behind it.
    void checksBeforeTheFrame_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("error");
        QTest::newRow("重建") << "reconstruct" << "请先完成扫描";
        QTest::newRow("分割") << "segment" << "请先完成点云重建";
        QTest::newRow("位姿估计") << "estimate" << "请先完成分割";
        QTest::newRow("装配规划") << "plan" << "请先完成工件位姿估计";
        QTest::newRow("执行") << "execute" << "当前没有可执行的装配规划";
    }
    void checksBeforeTheFrame()
    {
        QFETCH(QString, action);
        QFETCH(QString, error);
        Page page;
        // Leaves an info text and one request behind, so the test can show that the refused action
        // changed neither.
        page.run(QStringLiteral("health"));
        auto& s = *page.state;
        if (action == "execute") {
            // Called directly, since executing is a task of its own and not one of the steps that
            // lead to a plan.
            runTask(s.executePlanTask());
        } else {
            page.run(action);
        }
        QCOMPARE(s.errorMessage(), error);
        QCOMPARE(s.infoMessage(), QStringLiteral("装配服务已就绪"));
        // With both texts set the banner shows the error; the info comes back into view only once
        // the error is cleared.
        QCOMPARE(s.bannerText(), error);
        QVERIFY(s.bannerIsError());
        // The single request is the health check from the set-up: the refusal happened in the
        // page, without asking the service.
        QCOMPARE(page.service.server().requests().size(), 1);
    }
};

// No test here opens a window or loads QML, so the main without a GUI is enough. A test that does
// belongs with the page tests, which use QUILLMOOR_TEST_MAIN.
QUILLMOOR_TEST_GUILESS_MAIN(TestAssemblyTaskState)
#include "test_assembly_task_state.moc"
