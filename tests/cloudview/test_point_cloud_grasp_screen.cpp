// The point-cloud grasp page against the fake workstation service and a fake capture runtime:
// the action frame, what each step stores and clears, the checks, the texts, the 3D view's
// inputs and the live preview loop.
#include "support/fake_arm.h"
#include "support/fake_capture_runtime.h"
#include "support/fake_http_server.h"
#include "support/fake_workstation_service.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "support/run_task.h"
#include "support/scroll_checks.h"
#include "support/test_host.h"
#include "support/workstation_fixtures.h"

#include "providers/camera_runtime_provider.h"
#include "providers/robot_provider.h"
#include "screens/point_cloud_grasp_screen.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "support/qml_test_host.h"
#include "support/test_class.h"

#include <QBuffer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace {

// Runs the grasp page's state object through scan, reconstruction, segmentation and pose fitting
// against local fake servers, and checks what it stores, shows, sends and polls. A test that needs
// a page builds a fresh Page, which owns the provider scope, the fakes and one state object. The
// test acts by running that object's tasks or by setting selectedRobotProvider in the scope, then
// reads the state and the requests the fakes recorded. The steps build on each other in the order
// above, so the earlier ones must run before the one under test. Selecting a robot also starts the
// live preview, whose requests go to the capture server and not to the workstation service. The
// two view tests work on the state object found inside the loaded QML instead.
const QString kFramePath = FakeCaptureRuntime::framePath();

QString pathOf(const QString& fixture)
{
    return workstationPathOf(fixture);
}

// The state itself also takes bytes that do not decode as a frame (see previewFailuresAndFrames),
// but viewWiring waits for hasPicture in the view, which needs a real encoded image. The buffer
// writes straight into bytes, so they are complete once save returns.
QByteArray jpeg()
{
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A delayMs above 0 holds the answer back, which gives a test time to change the selected robot
// while the request is still open.
FakeHttpServer::Reply frameReply(const QByteArray& body, int delayMs = 0)
{
    FakeHttpServer::Reply r;
    r.body = body;
    r.contentType = "image/jpeg";
    r.delayMs = delayMs;
    return r;
}

FakeHttpServer::Reply jsonReply(int status, const QByteArray& body)
{
    return jsonHttpReply(status, body);
}

// Member order matters: runtime takes scope in its constructor, so scope has to be declared first.
// arm and capture are references into runtime, arm to the unique_ptr itself, so they follow a
// replaced arm and are valid only as long as this Page is.
struct Page {
    ProviderScope scope;
    FakeWorkstationService service;
    FakeCaptureRuntime runtime{scope};
    std::unique_ptr<FakeArm>& arm = runtime.arm;
    FakeHttpServer& capture = runtime.capture;
    std::unique_ptr<PointCloudGraspScreenState> state;

    Page()
    {
        // qFatal ends the whole run. A QVERIFY here would return from the constructor alone, and
        // the test would carry on without a service.
        if (!service.start(testHost())) {
            qFatal("workstation: %s", qPrintable(service.errorText()));
        }
        state = std::make_unique<PointCloudGraspScreenState>(scope, nullptr);
        state->setServiceUrl(service.baseUrl());
    }
    // As the last member, state would be destroyed first anyway; the explicit reset keeps it ahead
    // of the scope and the fakes even if the members are reordered.
    ~Page() { state.reset(); }

    QString ip() const { return testHost().toString(); }
    // Setting the provider is enough to start the live preview, so call this after the routes a
    // test wants its first frame request to meet. Passing std::nullopt leaves the serial key out
    // of the record altogether, which is not the same as an empty serial.
    void selectRobot(const QString& ip, const std::optional<QString>& serial = QStringLiteral("S1"))
    {
        SelectedRobot robot{{QStringLiteral("ip"), ip}};
        if (serial) {
            robot.insert(QStringLiteral("serial"), *serial);
        }
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(robot));
    }
    QList<FakeHttpServer::Request> requests(const QString& path)
    {
        QList<FakeHttpServer::Request> out;
        for (const auto& r : service.server().requests()) {
            if (r.path == path) {
                out << r;
            }
        }
        return out;
    }
    // Counts on the capture server, while requests() reads the workstation service. The number is
    // a running total and polling keeps raising it, so tests compare it with an earlier value or a
    // lower bound.
    int frameRequests() const
    {
        int n = 0;
        for (const auto& r : capture.requests()) {
            n += r.path == kFramePath ? 1 : 0;
        }
        return n;
    }
    // Every result present, the second cluster chosen.
    void runWholeWorkflow()
    {
        selectRobot(ip());
        runTask(state->startScanTask());
        runTask(state->reconstructionTask());
        runTask(state->segmentationTask());
        // The fit is refused while the path is blank, so it has to be set before poseFitTask runs.
        state->setModelPath(QStringLiteral("/models/part.ply"));
        runTask(state->poseFitTask());
        // Segmentation leaves rank 0 chosen, and the fit above ran for that one. Moving to 1
        // afterwards lets stepsStoreAndClear tell a kept choice (1) from a reset one (0) and a
        // dropped one (none).
        state->selectCluster(1);
    }
};

}  // namespace

// Qt Test calls a slot once for each row of the slot with the same name plus _data, so a Page
// built in the slot body is new for each row and no result leaks from one row to the next.
class TestPointCloudGraspScreen : public QObject {
    Q_OBJECT
private slots:
    // Which results each successful step stores and clears, from a page holding all of them.
    void stepsStoreAndClear_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("present");  // s r g f: scan, reconstruction, segmentation, fit
        QTest::addColumn<qint64>("rank");      // -1: none
        QTest::newRow("service check") << "health" << "srgf" << qint64(1);
        // A step drops the results that were built on the one it replaces. A new scan leaves only
        // "s" and no chosen cluster; a new segmentation keeps "srg", drops the fit and moves the
        // choice from 1 back to 0; a new fit replaces only itself, so the choice stays 1.
        QTest::newRow("scan") << "scan" << "s" << qint64(-1);
        QTest::newRow("reconstruction") << "reconstruct" << "sr" << qint64(-1);
        QTest::newRow("segmentation") << "segment" << "srg" << qint64(0);
        QTest::newRow("fit") << "fit" << "srgf" << qint64(1);
    }
    void stepsStoreAndClear()
    {
        QFETCH(QString, step);
        QFETCH(QString, present);
        QFETCH(qint64, rank);
        Page page;
        page.runWholeWorkflow();
        QCOMPARE(page.state->selectedClusterRank(), std::optional<qint64>(1));
        auto& s = *page.state;
        if (step == "health") {
            runTask(s.refreshHealthTask());
        } else if (step == "scan") {
            runTask(s.startScanTask());
        } else if (step == "reconstruct") {
            runTask(s.reconstructionTask());
        } else if (step == "segment") {
            runTask(s.segmentationTask());
        } else {
            runTask(s.poseFitTask());
        }
        QCOMPARE(s.errorMessage(), QString());
        // The letters of present are looked up one by one: for "sr" the four lines expect true,
        // true, false, false.
        QCOMPARE(s.scanResult().has_value(), present.contains('s'));
        QCOMPARE(s.reconstructionResult().has_value(), present.contains('r'));
        QCOMPARE(s.segmentationResult().has_value(), present.contains('g'));
        QCOMPARE(s.poseFitResult().has_value(), present.contains('f'));
        QCOMPARE(s.selectedClusterRank(), rank < 0 ? std::nullopt : std::optional<qint64>(rank));
        QVERIFY(!s.busy());
    }

    // The checks set the error alone: the last success line stays.
    void checksKeepTheInfo_data()
    {
        // The number does double duty: it says how far the workflow is run first, and it is the
        // index into the list of checks below. Row 4 is about the blank address and runs no step
        // beforehand.
        QTest::addColumn<int>("stage");  // results made before the check
        QTest::addColumn<QString>("error");
        QTest::newRow("no scan") << 0 << "请先完成扫描";
        QTest::newRow("no reconstruction") << 1 << "请先完成点云重建";
        QTest::newRow("no segmentation") << 2 << "请先完成聚类分割";
        QTest::newRow("blank model path") << 3 << "请先选择模型文件";
        QTest::newRow("no robot ip") << 4 << "当前没有可用的机器人 IP";
    }
    void checksKeepTheInfo()
    {
        QFETCH(int, stage);
        QFETCH(QString, error);
        Page page;
        auto& s = *page.state;
        // Puts a success line in place for stages 0 and 4, which run no step of their own. Without
        // it the info text would be empty and finding it unchanged would prove nothing.
        runTask(s.refreshHealthTask());
        if (stage >= 1 && stage <= 3) {
            page.selectRobot(page.ip());
            runTask(s.startScanTask());
        }
        if (stage >= 2 && stage <= 3) {
            runTask(s.reconstructionTask());
        }
        if (stage == 3) {
            runTask(s.segmentationTask());
            // Spaces only, so the check has to trim: a plain test for an empty string would let
            // this path through. The blank address of stage 4 works the same way.
            s.setModelPath(QStringLiteral("   "));
        }
        if (stage == 4) {
            page.selectRobot(QStringLiteral("  "));
        }
        const QString info = s.infoMessage();
        QVERIFY(!info.isEmpty());
        // A refused step must send nothing, so the total over all paths has to stay the same.
        // Preview polling does not disturb it, since those requests go to the capture server.
        const int sent = page.service.server().requests().size();
        // The order has to match the rows: 0 reconstructs without a scan, 1 segments without a
        // reconstruction, 2 and 3 both fit, first without a segmentation and then with a blank
        // path, and 4 scans with a blank address.
        const QList<std::function<QCoro::Task<void>()>> checks{
            [&] { return s.reconstructionTask(); }, [&] { return s.segmentationTask(); },
            [&] { return s.poseFitTask(); }, [&] { return s.poseFitTask(); }, [&] { return s.startScanTask(); }};
        runTask(checks[stage]());
        QCOMPARE(s.errorMessage(), error);
        QCOMPARE(s.infoMessage(), info);
        QCOMPARE(page.service.server().requests().size(), sent);
    }

    void scanFieldsAreSentAsRead_data()
    {
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("settle");
        QTest::addColumn<qint64>("sentCount");
        QTest::addColumn<double>("sentInterval");
        QTest::addColumn<double>("sentSettle");
        QTest::newRow("defaults") << "8" << "0.8" << "0.3" << qint64(8) << 0.8 << 0.3;
        // Text that does not parse falls back to the default of its own field: "abc" gives 8, the
        // empty interval 0.8 and "x" 0.3.
        QTest::newRow("not numbers") << "abc" << "" << "x" << qint64(8) << 0.8 << 0.3;
        // Anything that does parse is sent without clamping: " -3 " is trimmed and goes out as -3,
        // and "0" stays 0.0 instead of counting as missing and turning into 0.8.
        QTest::newRow("negative and zero") << " -3 " << "0" << "-1.5" << qint64(-3) << 0.0 << -1.5;
    }
    void scanFieldsAreSentAsRead()
    {
        QFETCH(QString, count);
        QFETCH(QString, interval);
        QFETCH(QString, settle);
        QFETCH(qint64, sentCount);
        QFETCH(double, sentInterval);
        QFETCH(double, sentSettle);
        Page page;
        page.selectRobot(page.ip(), std::nullopt);
        page.state->setFields(count, interval, settle);
        runTask(page.state->startScanTask());
        const auto scans = page.requests(pathOf("point_cloud_scan"));
        // QCOMPARE leaves the test on a mismatch, so the index below is reached only when there is
        // exactly one request.
        QCOMPARE(scans.size(), 1);
        const Json& body = *scans[0].json;
        QCOMPARE(body["count"].get<qint64>(), sentCount);
        QCOMPARE(body["intervalSeconds"].get<double>(), sentInterval);
        QCOMPARE(body["settleSeconds"].get<double>(), sentSettle);
        // No serial in the record: "scan" as hint and as the runtime's serial.
        QCOMPARE(QString::fromStdString(body["sessionHint"].get<std::string>()), QStringLiteral("scan"));
        QCOMPARE(QString::fromStdString(body["deviceBaseUrl"].get<std::string>()),
                 QStringLiteral("http://") + page.ip() + QStringLiteral(":8894"));
        // Selecting the robot already makes the preview ask for the runtime, so the number of
        // starts is not fixed here; at least one is required and the latest is read.
        const QList<Json> starts = page.arm->controlRequests(QStringLiteral("start_capture_runtime"));
        QVERIFY(!starts.isEmpty());
        QCOMPARE(QString::fromStdString(starts.last()["sn"].get<std::string>()), QStringLiteral("scan"));
    }

    void secondScanContinuesTheSession()
    {
        Page page;
        page.runWholeWorkflow();
        // Copied before the second scan, which replaces the stored result.
        const QString first = page.state->scanResult()->sessionId;
        runTask(page.state->startScanTask());
        const auto scans = page.requests(pathOf("point_cloud_scan"));
        QCOMPARE(scans.size(), 2);
        // at() throws on a missing key, so the first request has to carry sessionId explicitly as
        // null; leaving it out would not do.
        QVERIFY(scans[0].json->at("sessionId").is_null());
        QCOMPARE(QString::fromStdString(scans[1].json->at("sessionId").get<std::string>()), first);
        QVERIFY(!page.state->reconstructionResult() && !page.state->segmentationResult() && !page.state->poseFitResult());
    }

    void sessionLabels_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("label");
        QTest::newRow("empty") << "" << "无";
        QTest::newRow("12 characters") << "abcdefghijkl" << "abcdefghijkl";
        // Twelve characters is the longest id shown whole. One more and only the first 8 are kept,
        // followed by three dots.
        QTest::newRow("13 characters") << "abcdefghijklm" << "abcdefgh...";
        // Nine characters, so under the limit, and returned as they are: the function does not
        // escape markup, and whoever displays the label has to treat it as plain text.
        QTest::newRow("markup") << "<b>x</b>y" << "<b>x</b>y";
    }
    void sessionLabels()
    {
        QFETCH(QString, id);
        QFETCH(QString, label);
        QCOMPARE(PointCloudGraspScreenState::sessionLabelOf(id), label);
    }

    // A reply with ok false is still a completed check; the chip tells the reply's state.
    void healthNotOkStillSetsTheInfo()
    {
        Page page;
        // A queued reply is used up by one request and goes ahead of the usual answer for that
        // path.
        page.service.server().enqueue(pathOf("point_cloud_health"),
                                      jsonReply(200, "{\"ok\":false,\"status\":\"degraded\",\"message\":\"GPU busy\"}"));
        runTask(page.state->refreshHealthTask());
        QCOMPARE(page.state->infoMessage(), QStringLiteral("本地工作站服务已就绪"));
        QVERIFY(!page.state->healthOk());
        QCOMPARE(page.state->healthChipText(), QStringLiteral("degraded"));
        QCOMPARE(page.state->healthMessage(), QStringLiteral("GPU busy"));
        // The reply carries only ok, status and message, so what it leaves out is shown as unknown
        // and not as a failure.
        QCOMPARE(page.state->open3dText(), QStringLiteral("未知"));
        QCOMPARE(page.state->stageText(), QStringLiteral("尚未开始"));
    }

    void serviceFailureKeepsTheResults()
    {
        Page page;
        page.runWholeWorkflow();
        page.service.server().enqueue(pathOf("point_cloud_segment"), jsonReply(500, "{\"message\":\"分割器崩溃\"}"));
        runTask(page.state->segmentationTask());
        QCOMPARE(page.state->errorMessage(), QStringLiteral("分割器崩溃"));
        // A successful segmentation would have dropped the fit. Results are cleared only when the
        // new one has arrived, so a failed step leaves the page as it was.
        QVERIFY(page.state->poseFitResult());
        // A step that was really sent clears the last success line, unlike one refused by a check,
        // which keeps it (see checksKeepTheInfo).
        QCOMPARE(page.state->infoMessage(), QString());
    }

    void zeroClusters()
    {
        Page page;
        page.selectRobot(page.ip());
        runTask(page.state->startScanTask());
        runTask(page.state->reconstructionTask());
        const QString sessionId = page.state->reconstructionResult()->sessionId;
        const QByteArray body = QByteArray("{\"sessionId\":\"") + sessionId.toUtf8() +
                                "\",\"generatedAt\":\"t2\",\"sceneSegmentedPath\":\"/s.ply\",\"clusterCount\":0,\"clusters\":[]}";
        page.service.server().enqueue(pathOf("point_cloud_segment"), jsonReply(200, body));
        runTask(page.state->segmentationTask());
        QCOMPARE(page.state->infoMessage(), QStringLiteral("分割完成，共识别 0 个聚类"));
        // Segmentation normally chooses rank 0; with an empty list there is nothing to choose, so
        // the choice must be empty and not point at a cluster that does not exist.
        QCOMPARE(page.state->selectedClusterRank(), std::nullopt);
        QVERIFY(page.state->clusterItems().isEmpty());
        // With a path given, the missing cluster is the only thing left for the fit to refuse.
        page.state->setModelPath(QStringLiteral("/m.ply"));
        runTask(page.state->poseFitTask());
        QCOMPARE(page.state->errorMessage(), QStringLiteral("请先选择一个聚类"));
    }

    // A pull (the service check) while an action runs does nothing.
    void pullWhileBusyDoesNothing()
    {
        Page page;
        FakeHttpServer::Reply slow = jsonReply(200, workstationFixtureBytes(QStringLiteral("point_cloud_health")));
        // Keeps the first check running long enough for the second pull below to meet a busy page.
        slow.delayMs = 300;
        page.service.server().enqueue(pathOf("point_cloud_health"), slow);
        // Starts the check and returns without waiting for it, unlike refreshHealthTask under
        // runTask. Busy has to be set before it returns, as the next line reads it with no turn of
        // the event loop in between.
        page.state->refreshHealth();
        QVERIFY(page.state->busy());
        QVERIFY(page.state->healthCheckRunning());  // the pull's indicator spins
        page.state->refreshHealth();
        QCOMPARE(page.state->busyText(), QStringLiteral("正在检查本地抓取服务..."));
        QTRY_VERIFY(!page.state->busy());
        QCOMPARE(page.requests(pathOf("point_cloud_health")).size(), 1);
    }

    void galleryUrls_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << "http://h:8893/" << "s1" << "http://h:8893/api/point-cloud-grasp/session/s1/capture/3/preview.jpg";
        QTest::newRow("one slash removed") << " http://h:8893// " << "s1"
                                           << "http://h:8893//api/point-cloud-grasp/session/s1/capture/3/preview.jpg";
        // Dots and slash are both encoded, so the id stays one segment. Left raw, "session/../x"
        // would resolve to "x" directly under point-cloud-grasp and miss the session route.
        QTest::newRow("dot segments stay a segment") << "http://h" << "../x"
                                                     << "http://h/api/point-cloud-grasp/session/%2E%2E%2Fx/capture/3/preview.jpg";
        // A raw "?" would start the query and a raw "#" the fragment, and the rest of the path,
        // capture number included, would no longer be part of it.
        QTest::newRow("query and fragment") << "http://h" << "a?b#c" << "http://h/api/point-cloud-grasp/session/a%3Fb%23c/capture/3/preview.jpg";
    }
    void galleryUrls()
    {
        QFETCH(QString, service);
        QFETCH(QString, session);
        QFETCH(QString, url);
        QCOMPARE(PointCloudGraspScreenState::captureImageUrl(service, session, 3), url);
    }

    // What the 3D view is given as the workflow advances.
    void sceneInputs()
    {
        Page page;
        auto& s = *page.state;
        QCOMPARE(s.scenePath(), QString());
        QVERIFY(s.sceneTiles().isEmpty());
        page.selectRobot(page.ip());
        runTask(s.startScanTask());
        runTask(s.reconstructionTask());
        QCOMPARE(s.scenePath(), s.reconstructionResult()->scenePath);
        // The key follows the result's time and not its path, so a scene made again under the same
        // path still gets a new key when its time differs.
        QCOMPARE(s.sceneVersionKey(), s.reconstructionResult()->generatedAt);
        QCOMPARE(s.highlightedClusterPath(), QString());
        runTask(s.segmentationTask());
        QCOMPARE(s.scenePath(), s.segmentationResult()->sceneSegmentedPath);
        QCOMPARE(s.sceneVersionKey(), s.segmentationResult()->generatedAt);
        QCOMPARE(s.highlightedClusterPath(), s.segmentationResult()->clusters[0].path);
        s.selectCluster(1);
        QCOMPARE(s.highlightedClusterPath(), s.segmentationResult()->clusters[1].path);
        QVERIFY(s.fittedPoseMatrix().isEmpty());
        s.setModelPath(QStringLiteral("/m.ply"));
        runTask(s.poseFitTask());
        // Once there is a fit, the highlight comes from the fit's own target and no longer from
        // the chosen cluster.
        QCOMPARE(s.highlightedClusterPath(), s.poseFitResult()->targetClusterPath);
        QCOMPARE(s.fittedPoseMatrix().size(), s.poseFitResult()->matrix.size());
        QCOMPARE(s.sceneTiles().size(), 3);
    }

    // --- live preview ---

    // The view: the live preview takes its frames through frameSource (never through a
    // JavaScript binding), the service and scan buttons carry their icons, "选择模型" is
    // outlined with its folder icon, and the arm reference is a filter chip with the arm icon.
    void viewWiring()
    {
        Page page;
        page.capture.route(kFramePath, frameReply(jpeg()));
        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(R"(
            import QtQuick
            import Quillmoor
            Window { width: 1200; height: 900; PointCloudGraspScreen { anchors.fill: parent } }
        )");
        QVERIFY(window);
        QVERIFY(host.show());
        auto* state = host.find<PointCloudGraspScreenState>();
        QVERIFY(state);
        page.selectRobot(page.ip());
        QQuickItem* frame = host.item(QStringLiteral("graspPreviewFrame"));
        QVERIFY(frame);
        QCOMPARE(frame->property("frameSource").value<QObject*>(), state);
        QTRY_VERIFY_WITH_TIMEOUT(frame->property("hasPicture").toBool(), 5000);

        const QList<std::pair<QString, bool>> buttons{{"checkService", true}, {"startScan", true}, {"pickModel", false}};
        for (const auto& [name, filled] : buttons) {
            QQuickItem* button = host.item(name);
            QVERIFY2(button, qPrintable(name));
            // value(0) gives a null pointer for an empty list, so a missing icon fails the check
            // below with the button's name instead of indexing out of range.
            QQuickItem* icon = itemsNamed(button, QStringLiteral("buttonIcon")).value(0);
            QVERIFY2(icon && icon->isVisible() && icon->property("codePoint").toInt() > 0, qPrintable(name));
            QCOMPARE(button->property("filled").toBool(), filled);
        }
        QQuickItem* chip = host.item(QStringLiteral("armReferenceChip"));
        QVERIFY(chip);
        QVERIFY(chip->property("checkable").toBool());
        QVERIFY(chip->property("checked").toBool());
        QQuickItem* armIcon = itemsNamed(chip, QStringLiteral("chipIcon")).value(0);
        QVERIFY(armIcon && armIcon->isVisible());
        QCOMPARE(armIcon->property("codePoint").toInt(), 0xF0B46);  // robot-industrial
    }

    // Where the operator works the page stays: a success never scrolls it (the gallery and the
    // 3D view change the page's height between steps, and a press must land where it was
    // aimed); a failure brings its text into view without taking the pressed button out of it.
    void pressesKeepTheOperatorsPlace()
    {
        Page page;
        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(R"(
            import QtQuick
            import Quillmoor
            Window { width: 1200; height: 700; PointCloudGraspScreen { anchors.fill: parent } }
        )");
        QVERIFY(window);
        QVERIFY(host.show());
        auto* state = host.find<PointCloudGraspScreenState>();
        QVERIFY(state);
        // The page made by QML has its own state object; Page's constructor pointed only
        // page.state at the fake service.
        state->setServiceUrl(page.service.baseUrl());
        QQuickItem* list = host.item(QStringLiteral("graspList"));
        // Both parts need room to scroll: without it the buttons could not be placed at the edges,
        // and "did not scroll" would hold for any page.
        QTRY_VERIFY(list->property("contentHeight").toReal() > list->height() + 300);

        // "检查服务" at the view's top, the intro card with the answer above it out of view.
        QQuickItem* check = host.item(QStringLiteral("checkService"));
        scrollchecks::scrollToShow(list, check, 10);
        QVERIFY(!scrollchecks::inView(list, host.item(QStringLiteral("infoText"))));
        const qreal at = list->property("contentY").toReal();
        QTest::mouseClick(window, Qt::LeftButton, {}, scrollchecks::centreOf(check));
        QTRY_COMPARE(state->infoMessage(), QStringLiteral("本地工作站服务已就绪"));
        // Room for a scroll that must not come (it would follow the next frame).
        QTest::qWait(300);
        QCOMPARE(list->property("contentY").toReal(), at);

        // "开始扫描" near the view's bottom with an arm whose address is blank: refused at once.
        page.selectRobot(QStringLiteral(" "));
        QQuickItem* scan = host.item(QStringLiteral("startScan"));
        QTRY_VERIFY(scan->isEnabled());
        // Leaves 20 between the button's lower edge and the view's: in a view 600 high, a button
        // 40 high gets its top at 540.
        scrollchecks::scrollToShow(list, scan, list->height() - scan->height() - 20);
        QTest::mouseClick(window, Qt::LeftButton, {}, scrollchecks::centreOf(scan));
        QTRY_COMPARE(state->errorMessage(), QStringLiteral("当前没有可用的机器人 IP"));
        QQuickItem* error = host.item(QStringLiteral("errorText"));
        // The helper returns a description of what is wrong and an empty string when nothing is.
        // It is asked repeatedly because the page may need some frames to scroll to the error.
        QTRY_VERIFY2(scrollchecks::failureShownBeside(list, error, scan).isEmpty(),
                     qPrintable(scrollchecks::failureShownBeside(list, error, scan)));
    }

    void previewStartsOnceAndAsksAtOnce()
    {
        Page page;
        page.capture.route(kFramePath, frameReply(jpeg()));
        page.selectRobot(page.ip());
        QTRY_VERIFY(page.frameRequests() >= 1);
        QTRY_VERIFY(page.state->previewHasFrame());
        QCOMPARE(page.state->previewBadge(), QStringLiteral("抓取实时画面"));
        QTRY_VERIFY(page.frameRequests() >= 3);  // the loop goes on
        // Several frames have been fetched by now, so a single start shows that the runtime is
        // asked for once per target and not once per frame.
        QCOMPARE(page.arm->controlRequests(QStringLiteral("start_capture_runtime")).size(), 1);
        // The next frame is not requested before the last one is answered, so a slow runtime does
        // not pile up requests.
        QVERIFY(page.capture.peakInFlight() <= 1);
    }

    void newIpDropsTheOldFrameAndItsLateReply()
    {
        Page page;
        page.capture.route(kFramePath, frameReply(jpeg()));
        page.selectRobot(page.ip());
        QTRY_VERIFY(page.state->previewHasFrame());
        page.capture.enqueue(kFramePath, frameReply(jpeg(), 300));
        // The queued reply covers one request only. Making the route just as slow means that a
        // later request is also still open when the address changes.
        page.capture.route(kFramePath, frameReply(jpeg(), 300));
        const int before = page.frameRequests();
        QTRY_VERIFY(page.frameRequests() > before);  // a slow request under way
        const QString other = QStringLiteral("127.0.0.109");
        page.selectRobot(other);
        QTRY_COMPARE(page.state->previewTargetIp(), std::optional<QString>(other));
        QVERIFY(!page.state->previewHasFrame());
        QCOMPARE(page.state->previewBadge(), QStringLiteral("等待抓取画面"));
        // The old request has to be answered before the empty frame proves anything. The short
        // wait after it gives the state time to handle, and discard, the late reply.
        QTRY_COMPARE(page.capture.inFlight(), 0);
        QTest::qWait(50);
        QVERIFY(page.state->previewFrame().isEmpty());
    }

    // A serial-only change restarts the runtime; the reply already under way for the same ip
    // is still taken, and it does not free a second request for the new target.
    void serialOnlyChangeKeepsTheReplyButNotItsFlag()
    {
        Page page;
        page.capture.enqueue(kFramePath, frameReply(jpeg(), 300));
        FakeHttpServer::Reply hang;
        hang.behaviour = FakeHttpServer::Behaviour::hang;
        // The queued reply answers the first request after 300 ms; the second meets this route and
        // is never answered, so the new target's in-flight flag can be observed for as long as
        // needed.
        page.capture.route(kFramePath, hang);
        page.selectRobot(page.ip());
        QTRY_COMPARE(page.frameRequests(), 1);
        page.selectRobot(page.ip(), QStringLiteral("S2"));
        QTRY_COMPARE(page.frameRequests(), 2);
        QTRY_VERIFY(page.state->previewHasFrame());  // the first reply, accepted
        QVERIFY(page.state->previewFetchInFlight());  // the new target's request is still out
        QTest::qWait(100);
        // A third request would mean that the old target's reply had cleared the flag belonging to
        // the new one.
        QCOMPARE(page.frameRequests(), 2);
        QCOMPARE(page.arm->controlRequests(QStringLiteral("start_capture_runtime")).size(), 2);
    }

    // Failures show only until the first frame; a 404 changes nothing; a frame that does not
    // decode is kept and polling goes on.
    void previewFailuresAndFrames()
    {
        Page page;
        page.capture.route(kFramePath, jsonReply(404, "{\"ok\":false}"));
        page.selectRobot(page.ip());
        // Requests do not overlap, so a second one means that the first 404 has been dealt with
        // and the values below are no longer just the initial ones.
        QTRY_VERIFY(page.frameRequests() >= 2);
        QCOMPARE(page.state->previewError(), std::nullopt);
        QVERIFY(!page.state->previewHasFrame());

        page.capture.route(kFramePath, jsonReply(500, "{\"message\":\"相机未就绪\"}"));
        QTRY_COMPARE(page.state->previewText(), QStringLiteral("相机未就绪"));

        page.capture.route(kFramePath, frameReply("not a jpeg"));
        QTRY_VERIFY(page.state->previewHasFrame());
        QCOMPARE(page.state->previewError(), std::nullopt);
        QCOMPARE(page.state->previewFrame(), QByteArray("not a jpeg"));

        page.capture.route(kFramePath, jsonReply(500, "{\"message\":\"相机未就绪\"}"));
        const int before = page.frameRequests();
        // Three more requests, one after the other, mean that at least two of the 500 replies have
        // been handled. Checking sooner could pass before any failure had reached the state.
        QTRY_VERIFY(page.frameRequests() >= before + 3);
        QCOMPARE(page.state->previewError(), std::nullopt);
        QCOMPARE(page.state->previewFrame(), QByteArray("not a jpeg"));
    }

    void runtimeRefusalShowsUntilAFrame()
    {
        Page page;
        // Scripted before the robot is selected, because selecting it sends the start request
        // straight away.
        page.arm->scriptReply(QStringLiteral("start_capture_runtime"),
                              Json::parse("{\"type\":\"error\",\"reason\":\"not_connected\"}"));
        page.selectRobot(page.ip());
        QTRY_COMPARE(page.state->previewText(), QStringLiteral("请先正常连接机械臂后再进入视觉抓取"));
        // Frames are asked for even though the arm refused the start, which is how the picture
        // below can replace the refusal text without selecting the robot again.
        QVERIFY(page.frameRequests() >= 1);
        page.capture.route(kFramePath, frameReply(jpeg()));
        QTRY_VERIFY(page.state->previewHasFrame());
        QCOMPARE(page.state->previewError(), std::nullopt);
    }

    void deselectStopsThePreview()
    {
        Page page;
        page.capture.route(kFramePath, frameReply(jpeg()));
        page.selectRobot(page.ip());
        QTRY_VERIFY(page.state->previewHasFrame());
        // An empty optional means that no robot is selected, which differs from a robot whose
        // address is blank.
        page.scope.set(selectedRobotProvider, std::optional<SelectedRobot>());
        QTRY_VERIFY(!page.state->previewTimerActive());
        QCOMPARE(page.state->previewText(), QStringLiteral("请先连接机械臂，再进入视觉抓取"));
        QCOMPARE(page.state->previewBadge(), QStringLiteral("等待抓取画面"));
        QVERIFY(page.state->previewFrame().isEmpty());
        QTRY_COMPARE(page.capture.inFlight(), 0);
        // The request sent just before may still be on its way to the runtime on a slow machine;
        // once none has come for a while, polling has stopped and none comes at all.
        int after = -1;
        // after starts at -1, which no count equals, so the first pass always runs. The loop ends
        // when 200 ms bring no new request, or after 20 looks, about 4 seconds.
        for (int looks = 0; looks < 20 && after != page.frameRequests(); ++looks) {
            after = page.frameRequests();
            QTest::qWait(200);
        }
        QTest::qWait(100);
        QCOMPARE(page.frameRequests(), after);
    }
};

QUILLMOOR_TEST_MAIN(TestPointCloudGraspScreen)
#include "test_point_cloud_grasp_screen.moc"
