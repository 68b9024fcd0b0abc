// What the assembly page shows: the stage strip and its hint, the key-frame overlays handed to
// the 3D view, the summary texts, and in QML the enabling while busy, the banner and the layout
// by body width.
#include "assembly_page_fixture.h"

#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "utils/guarded_zone.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "support/qml_test_host.h"
#include "support/reachability.h"
#include "support/resize_walk.h"
#include "support/scroll_checks.h"
#include "support/shell_pages.h"
#include "support/test_class.h"

#include <QTest>

namespace {

// The page in the station's window opened at the first size with the catalogs loaded, then
// resized along the rest of `sizes`: where its cards and choices stand.
QStringList cardsAfter(AssemblyPage& f, const QList<QSize>& sizes)
{
    QmlTestHost host;
    QQuickWindow* window = shellpages::showMain(host, sizes.first());
    QQuickItem* page = window ? shellpages::pushScreen(host, QStringLiteral("AssemblyTaskScreen.qml")) : nullptr;
    auto* state = page ? page->property("pageState").value<AssemblyTaskScreenState*>() : nullptr;
    if (!state) {
        return {QStringLiteral("the page did not open")};
    }
    state->setServiceUrl(f.service.baseUrl());
    runTask(state->refreshCatalogsTask());
    reachability::settle(window);
    resizewalk::walk(window, sizes.mid(1));
    QStringList lines = resizewalk::geometryOf(
        window, {QStringLiteral("serviceCard"), QStringLiteral("selectionCard"), QStringLiteral("partChoice"),
                 QStringLiteral("processChoice"), QStringLiteral("workflowCard"), QStringLiteral("clusterCard")});
    for (const char* name : {"partChoice", "processChoice"}) {
        auto* text = host.item(QString::fromLatin1(name))->property("contentItem").value<QQuickItem*>();
        lines << QStringLiteral("%1 cut: %2").arg(QLatin1String(name)).arg(text->property("truncated").toBool());
    }
    return lines;
}

}  // namespace

class TestAssemblyTaskPage : public QObject {
    Q_OBJECT
private slots:
    // The stage label, the hint and each badge ("c" complete, "a" active, "-" neither).
    void stageStrip_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("badges");
        QTest::newRow("fresh") << "" << "待连接服务" << "先检查服务，再选择工件和工序" << "a-----";
        QTest::newRow("healthy") << "health" << "等待开始" << "先检查服务，再选择工件和工序" << "ca----";
        QTest::newRow("not ready") << "unhealthy" << "待连接服务" << "先检查服务，再选择工件和工序" << "a-----";
        QTest::newRow("scan while not ready") << "unhealthy scan" << "扫描完成" << "采集完成，下一步进行点云重建" << "aca---";
        QTest::newRow("reconstructed") << "health scan reconstruct" << "重建完成" << "点云已重建，下一步进行分割" << "ccca--";
        QTest::newRow("segmented") << "health scan reconstruct segment" << "分割完成" << "请选择正确聚类并继续位姿估计"
                                   << "cccca-";
        QTest::newRow("estimated") << kStepsToEstimate << "位姿已估计" << "工件模型已经和场景完成对齐" << "ccccca";
        QTest::newRow("plan without candidate") << kStepsToEstimate + " plan-no-candidate" << "规划完成"
                                                << "已完成规划，但仍需处理拒绝项" << "ccccc-";
        QTest::newRow("plan") << kStepsToEstimate + " plan" << "装配规划就绪" << "已生成可执行装配关键帧" << "cccccc";
    }
    void stageStrip()
    {
        QFETCH(QString, steps);
        QFETCH(QString, label);
        QFETCH(QString, hint);
        QFETCH(QString, badges);
        AssemblyPage f;
        AssemblyTaskScreenState& s = *f.state;
        f.run(steps);
        QCOMPARE(s.errorMessage(), QString());
        QCOMPARE(s.currentStageLabel(), label);
        QCOMPARE(s.stageHint(), hint);
        QString seen;
        for (const AssemblyStage& stage : s.stages()) {
            seen += stage.complete ? "c" : stage.active ? "a" : "-";
        }
        QCOMPARE(seen, badges);
        QCOMPARE(s.canExecute(), label == QStringLiteral("装配规划就绪"));
    }

    // The overlays in drawing order, and the scene chip counting them.
    void overlays_data()
    {
        QTest::addColumn<bool>("pose");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("chip");
        QTest::newRow("nothing") << false << "" << QStringList{} << "等待关键帧";
        QTest::newRow("pose alone") << true << "" << QStringList{"当前末端"} << "1 个关键帧";
        QTest::newRow("estimate, no pose") << false << kStepsToEstimate << QStringList{"工件坐标系"} << "1 个关键帧";
        QTest::newRow("no candidate") << true << kStepsToEstimate + " plan-no-candidate"
                                      << QStringList{"当前末端", "工件坐标系", "夹具坐标系", "目标工件"} << "4 个关键帧";
        QTest::newRow("no insertion") << true << kStepsToEstimate + " plan-no-insertion"
                                      << QStringList{"当前末端", "工件坐标系", "夹具坐标系", "目标工件", "抓取位", "夹取点", "放置位"}
                                      << "7 个关键帧";
        QTest::newRow("whole plan") << true << kStepsToEstimate + " plan"
                                    << QStringList{"当前末端", "工件坐标系", "夹具坐标系", "目标工件", "抓取位", "夹取点", "放置位",
                                                   "插装位"}
                                    << "8 个关键帧";
    }
    void overlays()
    {
        QFETCH(bool, pose);
        QFETCH(QString, steps);
        QFETCH(QStringList, labels);
        QFETCH(QString, chip);
        AssemblyPage f;
        f.setPose(pose);
        AssemblyTaskScreenState& s = *f.state;
        PointCloudSceneViewState view(f.scope);
        s.setSceneView(&view);
        f.run(steps);
        QStringList seen;
        const QList<SceneFrameOverlay> frames = view.overlayFrames();
        for (const SceneFrameOverlay& o : frames) {
            seen << o.label;
            QVERIFY2(PointCloudSceneViewState::isValidPoseMatrix(o.matrix), qPrintable(o.label));
            QCOMPARE(o.showGhostGripper, o.label == QStringLiteral("抓取位"));
        }
        QCOMPARE(seen, labels);
        QCOMPARE(s.keyframeChipText(), chip);
        if (pose) {
            const SceneFrameOverlay& eef = frames.first();
            QCOMPARE(eef.color, quint32(0xFFEF4444));
            QCOMPARE(eef.axisScale, 0.95);
            QCOMPARE(eef.matrix[0][3], 0.25);
        }
        if (labels.contains(QStringLiteral("抓取位"))) {
            const SceneFrameOverlay& grasp = frames[4];
            QCOMPARE(grasp.gripperOpeningMm, std::optional<double>(50.0));
            QCOMPARE(grasp.color, quint32(0xFFF97316));
        }
    }

    // A new live pose moves the "当前末端" frame and nothing else.
    void poseUpdatesMoveTheEndFrame()
    {
        AssemblyPage f;
        f.setPose(true);
        AssemblyTaskScreenState& s = *f.state;
        PointCloudSceneViewState view(f.scope);
        s.setSceneView(&view);
        f.run(kStepsToEstimate + " plan");
        const auto before = view.overlayFrames();
        Pose moved = topDownPose(0.25, 0.0, 0.2);
        moved.y = 0.1;
        f.scope.set(endEffectorPoseProvider, std::optional<Pose>(moved));
        const auto after = view.overlayFrames();
        QCOMPARE(after.size(), before.size());
        QCOMPARE(after.first().matrix[1][3], 0.1);
        for (qsizetype i = 1; i < after.size(); ++i) {
            QCOMPARE(after[i].matrix, before[i].matrix);
        }
    }

    // The texts of the summary cards and the cluster card where the replies are short or odd.
    void summaryTexts_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("estimateDetail");
        QTest::addColumn<QString>("planValue");
        QTest::addColumn<QString>("planDetail");
        const QString detail = QStringLiteral("rmse 0.0012 · (0.300, -0.050, 0.030)");
        QTest::newRow("before any reply") << "" << "完成分割后即可估计工件位姿" << "等待规划" << "生成可执行抓取/放置关键帧";
        QTest::newRow("reachable") << kStepsToEstimate + " plan" << detail << "顶部夹取" << "开口 50.0 mm · IK 可达";
        QTest::newRow("unreachable") << kStepsToEstimate + " plan-ik-false" << detail << "顶部夹取" << "开口 50.0 mm · IK 不可达";
        QTest::newRow("not checked") << kStepsToEstimate + " plan-ik-absent" << detail << "顶部夹取" << "开口 50.0 mm · IK 未检查";
        QTest::newRow("no candidate") << kStepsToEstimate + " plan-no-candidate" << detail << "等待规划" << "生成可执行抓取/放置关键帧";
    }
    void summaryTexts()
    {
        QFETCH(QString, steps);
        QFETCH(QString, estimateDetail);
        QFETCH(QString, planValue);
        QFETCH(QString, planDetail);
        AssemblyPage f;
        AssemblyTaskScreenState& s = *f.state;
        f.run(steps);
        const QVariantList cards = s.summaryCards();
        QCOMPARE(cards.size(), 4);
        QCOMPARE(cards[2].toMap().value("detail").toString(), estimateDetail);
        QCOMPARE(cards[3].toMap().value("value").toString(), planValue);
        QCOMPARE(cards[3].toMap().value("detail").toString(), planDetail);
    }

    void formatTranslation_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QString>("text");
        QTest::newRow("two numbers") << QList<double>{0.3, 0.1} << "N/A";
        QTest::newRow("none") << QList<double>{} << "N/A";
        QTest::newRow("three") << QList<double>{0.3, -0.05, 0.0306} << "(0.300, -0.050, 0.031)";
        QTest::newRow("four, the last ignored") << QList<double>{1, 2, 3, 4} << "(1.000, 2.000, 3.000)";
    }
    void formatTranslation()
    {
        QFETCH(QList<double>, values);
        QFETCH(QString, text);
        QCOMPARE(AssemblyTaskScreenState::formatTranslation(values), text);
    }

    // An estimate whose translation has two numbers shows "N/A"; a selected rank that no
    // cluster has shows the first cluster in the drop-down and its lines, the state keeping
    // its own rank; a blank target cluster path highlights the selected cluster's file.
    void shortAndOddReplies()
    {
        AssemblyPage f;
        AssemblyTaskScreenState& s = *f.state;
        f.run(QStringLiteral("health catalogs scan reconstruct segment"));
        Json estimate = workstationFixture(QStringLiteral("assembly_estimate"));
        estimate["objectPose"]["translationXyz"] = Json::array({0.3, -0.05});
        estimate["clusterRank"] = 5;
        estimate["targetClusterPath"] = "  ";
        f.enqueue("assembly_estimate", estimate);
        runTask(s.estimatePoseTask());
        QCOMPARE(s.errorMessage(), QString());
        QVERIFY(s.summaryCards()[2].toMap().value("detail").toString().endsWith(QStringLiteral(" · N/A")));
        QCOMPARE(s.selectedClusterRank(), std::optional<qint64>(5));
        QCOMPARE(s.clusterIndex(), 0);
        QCOMPARE(s.clusterDetail(), QStringLiteral("中心: (0.300, -0.050, 0.030)\n尺寸: (0.050, 0.040, 0.030)"));
        // No cluster has rank 5: nothing to highlight.
        QCOMPARE(s.highlightedClusterPathValue(), std::optional<QString>());
        s.handleClusterChanged(1);
        QVERIFY(s.highlightedClusterPath().endsWith(QStringLiteral("cluster_1.ply")));
        QCOMPARE(s.clusterIndex(), 1);
        QCOMPARE(s.clusterNames().value(1), QStringLiteral("Rank 1 · 301 pts · (0.450, 0.100, 0.020)"));
    }

    // While an action runs every control but the text fields is disabled and the busy label
    // shows in the strip and under the buttons; an error hides the info; recording a place pose
    // clears the error and shows the green banner.
    void qmlEnablingAndBanner()
    {
        AssemblyPage f;
        f.setPose(true);
        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(R"(
            import QtQuick
            import Quillmoor
            Window { width: 1180; height: 900; AssemblyTaskScreen { anchors.fill: parent } }
        )");
        QVERIFY(window);
        QVERIFY(host.show());
        auto* state = host.find<AssemblyTaskScreenState>();
        QVERIFY(state);
        state->setServiceUrl(f.service.baseUrl());
        runTask(state->refreshHealthTask());
        runTask(state->refreshCatalogsTask());
        const QStringList controls{"checkService", "refreshCatalogs", "partChoice", "processChoice", "oneClick",
                                   "scan", "reconstruct", "segment", "estimate", "plan", "recordPlace", "execute",
                                   "tablePlaneChip"};
        QVERIFY(host.item(QStringLiteral("oneClick"))->isEnabled());
        QVERIFY(!host.item(QStringLiteral("reconstruct"))->isEnabled());
        QVERIFY(host.item(QStringLiteral("recordPlace"))->isEnabled());

        FakeHttpServer::Reply slow = jsonHttpReply(200, workstationFixtureBytes(QStringLiteral("point_cloud_health")));
        slow.delayMs = 400;
        f.service.server().enqueue(workstationPathOf("point_cloud_health"), slow);
        guarded_zone::spawn(state->refreshHealthTask());
        QVERIFY(state->busy());
        for (const QString& name : controls) {
            QVERIFY2(!host.item(name)->isEnabled(), qPrintable(name));
        }
        for (QQuickItem* chip : host.items(QStringLiteral("presetChip"))) {
            QVERIFY(!chip->isEnabled());
        }
        QVERIFY(host.item(QStringLiteral("voxelField"))->isEnabled());
        QCOMPARE(host.item(QStringLiteral("stageHint"))->property("text").toString(), QStringLiteral("正在检查装配服务..."));
        QCOMPARE(host.item(QStringLiteral("busyLine"))->property("text").toString(), QStringLiteral("正在检查装配服务..."));
        QVERIFY(host.item(QStringLiteral("busyLine"))->isVisible());
        QTRY_VERIFY(!state->busy());
        QVERIFY(!host.item(QStringLiteral("busyLine"))->isVisible());

        runTask(state->reconstructionTask());  // no scan: the check's error
        QCOMPARE(host.item(QStringLiteral("bannerText"))->property("text").toString(), QStringLiteral("请先完成扫描"));
        QCOMPARE(state->infoMessage(), QStringLiteral("装配服务已就绪"));
        QMetaObject::invokeMethod(host.item(QStringLiteral("recordPlace")), "clicked");
        QCOMPARE(host.item(QStringLiteral("bannerText"))->property("text").toString(),
                 QStringLiteral("已记录当前末端为装配位姿，重新装配规划后生效"));
        QVERIFY(!host.item(QStringLiteral("statusBanner"))->property("isError").toBool());
        QVERIFY(host.item(QStringLiteral("overrideNote"))->isVisible());
        // Part, process and cluster names come from the workstation: no text item reads markup.
        VERIFY_ONLY_PLAIN_TEXT(host.root());
    }

    // Where the operator works the page stays: a success never scrolls it; a failure brings the
    // banner into view without taking the pressed button out of it.
    void qmlPressesKeepTheOperatorsPlace()
    {
        AssemblyPage f;
        QmlTestHost host;
        // One column: the service card stands below the summary cards and the 3D view.
        QQuickWindow* window = host.loadWindow(R"(
            import QtQuick
            import Quillmoor
            Window { width: 1000; height: 700; AssemblyTaskScreen { anchors.fill: parent } }
        )");
        QVERIFY(window);
        QVERIFY(host.show());
        auto* state = host.find<AssemblyTaskScreenState>();
        QVERIFY(state);
        state->setServiceUrl(f.service.baseUrl());
        QQuickItem* list = host.item(QStringLiteral("assemblyList"));
        QQuickItem* banner = host.item(QStringLiteral("statusBanner"));
        QQuickItem* check = host.item(QStringLiteral("checkService"));
        QTRY_VERIFY(list->property("contentHeight").toReal() > list->height() + 300);

        scrollchecks::scrollToShow(list, check, list->height() / 2);
        const qreal at = list->property("contentY").toReal();
        QTest::mouseClick(window, Qt::LeftButton, {}, scrollchecks::centreOf(check));
        QTRY_COMPARE(state->infoMessage(), QStringLiteral("装配服务已就绪"));
        QVERIFY(!scrollchecks::inView(list, banner));
        // Room for a scroll that must not come (it would follow the next frame).
        QTest::qWait(300);
        QCOMPARE(list->property("contentY").toReal(), at);

        // The same press answered by a server error.
        f.service.server().enqueue(workstationPathOf("point_cloud_health"), jsonHttpReply(500, "{}"));
        scrollchecks::scrollToShow(list, check, list->height() - check->height() - 20);
        QTest::mouseClick(window, Qt::LeftButton, {}, scrollchecks::centreOf(check));
        QTRY_VERIFY(!state->errorMessage().isEmpty());
        QTRY_VERIFY2(scrollchecks::failureShownBeside(list, banner, check).isEmpty(),
                     qPrintable(scrollchecks::failureShownBeside(list, banner, check)));
    }

    // The body's own width decides the layout: 1179 one column (summary and 3D view above the
    // cards), 1180 two columns with shares 10 and 12.
    void qmlLayoutByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("twoColumns");
        QTest::newRow("1179") << 1179 << false;
        QTest::newRow("1180") << 1180 << true;
        QTest::newRow("1400") << 1400 << true;
    }
    void qmlLayoutByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, twoColumns);
        AssemblyPage f;
        QmlTestHost host;
        const QByteArray qml = QStringLiteral(R"(
            import QtQuick
            import Quillmoor
            Window { width: %1; height: 900; AssemblyTaskScreen { anchors.fill: parent } }
        )").arg(width).toUtf8();
        QVERIFY(host.loadWindow(qml));
        QVERIFY(host.show());
        QQuickItem* left = host.item(QStringLiteral("leftColumn"));
        QQuickItem* right = host.item(QStringLiteral("rightColumn"));
        QQuickItem* service = host.item(QStringLiteral("serviceCard"));
        QQuickItem* selection = host.item(QStringLiteral("selectionCard"));
        QQuickItem* columns = host.item(QStringLiteral("columns"));
        QTRY_VERIFY(columns->width() > 0);
        if (twoColumns) {
            QCOMPARE(left->x(), 0.0);
            QVERIFY(right->x() > left->width());
            QVERIFY(qAbs(left->width() / right->width() - 10.0 / 12.0) < 1e-6);
            QCOMPARE(left->y(), right->y());
            QCOMPARE(service->y(), selection->y());
            QVERIFY(qAbs(service->width() - selection->width()) < 1);
        } else {
            QCOMPARE(left->width(), columns->width());
            QCOMPARE(right->width(), columns->width());
            QCOMPARE(right->x(), 0.0);
            QVERIFY(left->y() >= right->y() + right->height());
            QVERIFY(selection->y() > service->y());
        }
        // The strip spans the whole width in both layouts.
        QCOMPARE(host.item(QStringLiteral("stageStrip"))->width(), columns->width());
        QCOMPARE(host.items(QStringLiteral("summaryCard")).size(), 4);
    }

    // Grown from the default size as a maximise does, or through the minimum first, the cards
    // and the choices stand as on the page opened at full HD: no card keeps its old width and
    // no choice elides for want of it.
    void qmlResizedAsOpened_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::newRow("1200x800 to 1920x1080") << resizewalk::operatorWalks().at(0);
        QTest::newRow("through 1024x700") << resizewalk::operatorWalks().at(1);
    }
    void qmlResizedAsOpened()
    {
        QFETCH(QList<QSize>, sizes);
        AssemblyPage f;
        const QStringList opened = cardsAfter(f, {sizes.last()});
        const QStringList resized = cardsAfter(f, sizes);
        QVERIFY2(opened.contains(QStringLiteral("partChoice cut: 0")), qPrintable(opened.join(QLatin1Char('\n'))));
        const QStringList differences = resizewalk::differences(resized, opened);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
    }
};

QUILLMOOR_TEST_MAIN(TestAssemblyTaskPage)
#include "test_assembly_task_page.moc"
