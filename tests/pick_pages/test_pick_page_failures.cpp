// What the pick pages say when what they talk to fails: the banner of an action that cannot
// reach the workstation service names the service and its address, and the grasp page's live
// preview logs a capture runtime that fails every request once per kind of failure.
#include "providers/camera_runtime_provider.h"
#include "providers/robot_provider.h"
#include "providers/workstation_service_providers.h"
#include "screens/assembly_task_screen.h"
#include "screens/point_cloud_grasp_screen.h"
#include "screens/print_bed_pickup_screen.h"
#include "support/fake_arm.h"
#include "support/fake_capture_runtime.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_class.h"
#include "support/test_host.h"

#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {

// A port of testHost() that nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(testHost())) {
        qFatal("probe: %s", qPrintable(probe.errorString()));
    }
    return probe.serverPort();
}

SelectedRobot robotAt(const QHostAddress& host)
{
    return SelectedRobot{{QStringLiteral("ip"), host.toString()}, {QStringLiteral("serial"), QStringLiteral("S1")}};
}

}  // namespace

class TestPickPageFailures : public QObject {
    Q_OBJECT

private slots:
    // "检查服务" on each page against a service address where nothing listens, and against one
    // that accepts and never answers.
    void bannerNamesTheService_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("silent");
        for (const QString& page : {QStringLiteral("grasp"), QStringLiteral("assembly"), QStringLiteral("print bed")}) {
            QTest::addRow("%s, refused", qPrintable(page)) << page << false;
            QTest::addRow("%s, no reply", qPrintable(page)) << page << true;
        }
    }
    void bannerNamesTheService()
    {
        QFETCH(QString, page);
        QFETCH(bool, silent);
        ProviderScope scope;
        // Accepted by the system and never read: no reply.
        QTcpServer silentServer;
        QVERIFY(silentServer.listen(testHost()));
        const quint16 port = silentServer.serverPort();
        if (!silent) {
            silentServer.close();
        }
        const QString url = QStringLiteral("http://%1:%2").arg(testHost().toString()).arg(port);
        const auto deadline = std::chrono::milliseconds(500);
        scope.read(pointCloudGraspServiceProvider)->requests().deadline = deadline;
        scope.read(assemblyServiceProvider)->requests().deadline = deadline;
        scope.read(printBedPickupServiceProvider)->requests().deadline = deadline;

        QString banner;
        if (page == QLatin1String("grasp")) {
            PointCloudGraspScreenState state(scope, nullptr);
            state.setServiceUrl(url);
            runTask(state.refreshHealthTask());
            banner = state.errorMessage();
        } else if (page == QLatin1String("assembly")) {
            AssemblyTaskOptions options;
            options.serviceUrl = url;
            AssemblyTaskScreenState state(scope, nullptr, options);
            runTask(state.refreshHealthTask());
            banner = state.bannerText();
        } else {
            PrintBedPickupScreenOptions options;
            options.serviceUrl = url;
            PrintBedPickupScreenState state(scope, nullptr, options);
            runTask(state.refreshHealthTask());
            banner = state.errorMessage();
        }
        const QString expected =
            silent ? QStringLiteral("本地工作站服务没有及时回复（%1）：请求超时").arg(url)
                   : QStringLiteral("无法连接本地工作站服务（%1）：网络连接失败（连接被拒绝）").arg(url);
        QCOMPARE(banner, expected);
    }

    // An arm without a capture runtime: every preview request is refused, about thirty a second.
    // One line says so while it lasts; another kind of failure gets its own line, and after a
    // frame the same kind is said again.
    void previewFailuresLoggedOncePerKind()
    {
        ProviderScope scope;
        FakeArm::Options options;
        options.host = testHost();
        FakeArm arm(options);
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        arm.scriptReply(QStringLiteral("start_capture_runtime"),
                        Json::parse(R"({"type":"error","reason":"unknown_message_type"})"));
        const quint16 port = closedPort();
        scope.set(captureRuntimeServiceProvider,
                  std::make_shared<CaptureRuntimeService>(shortCaptureRuntimeTimings(), ControlLinkFactory{}, port));
        LogCapture log({QStringLiteral("【视觉抓取】"), QStringLiteral("【HTTP】")});
        PointCloudGraspScreenState state(scope, nullptr);
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(robotAt(testHost())));
        QTRY_VERIFY(state.previewTimerActive());
        QTRY_VERIFY(state.previewError().has_value());
        QTest::qWait(1500);  // some forty refused requests
        const QString where = QStringLiteral("【视觉抓取】抓取实时画面获取失败（%1）: ").arg(testHost().toString());
        QStringList lines = log.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(where + QStringLiteral("网络连接失败（连接被拒绝）")), qPrintable(lines[0]));

        // The runtime comes up but answers with an error.
        FakeHttpServer runtime;
        QVERIFY2(runtime.start(testHost(), port), qPrintable(runtime.errorText()));
        const QString framePath = FakeCaptureRuntime::framePath();
        runtime.route(framePath, jsonHttpReply(503, R"({"message":"相机忙"})"));
        const auto served = [&runtime] { return runtime.requests().size(); };
        QTRY_VERIFY(served() >= 10);
        QTRY_COMPARE(log.lines().size(), 2);
        QCOMPARE(log.lines().at(1), where + QStringLiteral("相机忙"));

        // A frame, then the same error again: said again, once.
        FakeHttpServer::Reply frame{200, QByteArray("jpeg"), "image/jpeg"};
        runtime.enqueue(framePath, frame);
        QTRY_VERIFY(state.previewHasFrame());
        const qsizetype afterFrame = served();
        QTRY_VERIFY(served() >= afterFrame + 10);
        lines = log.lines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(2), where + QStringLiteral("相机忙"));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestPickPageFailures)
#include "test_pick_page_failures.moc"
