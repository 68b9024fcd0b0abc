// The floating camera window opened at once after connecting: the preview starts for it, on
// the controller alone and in the connected shell, whatever runs first.
#include "camera_preview_fixture.h"
#include "main/floating_camera_window.h"
#include "main/my_app_state.h"
#include "providers/camera_preview_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "support/connected_shell.h"
#include "support/fake_arm.h"
#include "support/fake_arm_camera.h"
#include "support/qml_test_host.h"
#include "support/reachability.h"
#include "support/recording_communicator.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

namespace {
SelectedRobot robot()
{
    return SelectedRobot{{QStringLiteral("ip"), testHost().toString()},
                         {QStringLiteral("serial"), previewArmSerial},
                         {QStringLiteral("ws_port"), QStringLiteral("8889")}};
}

int startsSeen(const FakeArm& arm)
{
    return int(arm.controlRequests(QStringLiteral("start_camera_preview")).size());
}
}  // namespace

class TestCameraWindowStart : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<FakeArm> _arm;
    std::unique_ptr<FakeArmCamera> _camera;
    std::unique_ptr<ProviderScope> _scope;

    const CameraPreviewViewState& state() { return _scope->read(cameraPreviewControllerProvider); }

private slots:
    void init()
    {
        FakeArm::Options options;
        options.host = testHost();
        options.serial = previewArmSerial;
        _arm = std::make_unique<FakeArm>(options);
        QVERIFY2(_arm->start(), qPrintable(_arm->errorString()));
        FakeArmCamera::Options cameraOptions;
        cameraOptions.readyDelayMs = 80;
        cameraOptions.frameSize = QSize(320, 180);
        _camera = std::make_unique<FakeArmCamera>(*_arm, cameraOptions);
        _scope = std::make_unique<ProviderScope>();
        _scope->set(settingsDirProvider, _dir.path());
        _scope->set(cameraPreviewServiceProvider, std::make_shared<CameraPreviewService>(patientPreviewTimings()));
    }

    void cleanup()
    {
        _scope.reset();
        QTest::qWait(50);
        _camera.reset();
        _arm.reset();
    }

    // The window is opened in the same turn of the event loop in which the controller is built
    // (before its own first look at the selected arm), or after it.
    void controllerStartsForTheWindow_data()
    {
        QTest::addColumn<bool>("showBeforeFirstSync");
        QTest::newRow("window opened before the first sync") << true;
        QTest::newRow("window opened after the first sync") << false;
    }

    void controllerStartsForTheWindow()
    {
        QFETCH(bool, showBeforeFirstSync);
        _scope->set(selectedRobotProvider, std::optional<SelectedRobot>(robot()));
        _scope->get(cameraPreviewControllerProvider);
        if (!showBeforeFirstSync) {
            QCoreApplication::processEvents();
        }
        _scope->get(cameraPreviewOverlayProvider).show();
        QTRY_VERIFY_WITH_TIMEOUT(startsSeen(*_arm) >= 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(state().statusMessage, QStringLiteral("末端画面已连接"), 5000);
        QVERIFY(!state().starting);
        QVERIFY(state().frameBytes);
        QCOMPARE(startsSeen(*_arm), 1);
    }

    // The shell is built on a link that has just connected, with the window asked for in the
    // same turn: it stands over the joint tab with live frames from one start, and dragged as
    // far down and right as it goes it stays inside the window, above the navigation bar.
    void shellShowsTheWindowRightAfterConnecting()
    {
        QMap<QString, QString> config;
        config.insert(QStringLiteral("ip"), testHost().toString());
        config.insert(QStringLiteral("ws_port"), QStringLiteral("8889"));
        config.insert(QStringLiteral("serial"), previewArmSerial);
        _arm->scriptConnectAcks();
        RobotCommunicatorPtr link = runTask(createCommunicator(config, true));
        QVERIFY(link);
        setConnectedCells(*_scope, link, robot());
        _scope->get(cameraPreviewOverlayProvider).show();

        QmlTestHost host;
        QQuickWindow* window = host.loadMain(QSize(1400, 900));
        QVERIFY(window);
        QVERIFY(host.show());
        auto* appState = host.find<MyAppState>();
        QVERIFY(appState);
        QTRY_VERIFY(appState->navItems().size() >= 5);
        appState->tapTab(1);
        QTRY_COMPARE(appState->currentPage(), QStringLiteral("joint"));
        QTRY_VERIFY(host.item("floatingCameraWindow") && host.item("floatingCameraWindow")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(host.item("floatingViewport")->property("title").toString(), QStringLiteral("实时画面"),
                                  5000);
        QCOMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        QCOMPARE(startsSeen(*_arm), 1);

        auto* geometry = window->findChild<FloatingCameraWindowState*>();
        QVERIFY(geometry);
        geometry->dragBy(5000, 5000);
        geometry->dragEnded();
        QQuickItem* panel = host.item("floatingCameraWindow");
        QQuickItem* navigation = host.item("navigationBar");
        QVERIFY(navigation);
        QTRY_VERIFY(panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height())).right() > 1300);
        const QRectF shown = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
        QVERIFY2(shown.bottom() <= navigation->mapToScene(QPointF(0, 0)).y(),
                 qPrintable(QStringLiteral("bottom %1, navigation bar at %2")
                                .arg(shown.bottom())
                                .arg(navigation->mapToScene(QPointF(0, 0)).y())));
        QVERIFY(shown.right() <= window->width());
        QVERIFY(shown.top() >= 0);
        runTask(link->dispose());
    }

    // The camera tab in the station's window: the card's buttons clear of the navigation bar once
    // scrolled to the end, the page padded and spaced by the unscaled page sizes, the title inset
    // from the window's edge; at every station size, before and after the first frame.
    void cameraPageInShell()
    {
        QMap<QString, QString> config;
        config.insert(QStringLiteral("ip"), testHost().toString());
        config.insert(QStringLiteral("ws_port"), QStringLiteral("8889"));
        config.insert(QStringLiteral("serial"), previewArmSerial);
        _arm->scriptConnectAcks();
        RobotCommunicatorPtr link = runTask(createCommunicator(config, true));
        QVERIFY(link);
        SelectedRobot withCamera = robot();
        withCamera.insert(QStringLiteral("camera_connection_mode"), QStringLiteral("connected"));
        setConnectedCells(*_scope, link, withCamera);

        QmlTestHost host;
        QQuickWindow* window = host.loadMain(QSize(1200, 800));
        QVERIFY(window);
        QVERIFY(host.show());
        auto* appState = host.find<MyAppState>();
        QVERIFY(appState);
        QTRY_VERIFY(appState->cameraAvailable());
        appState->tapTab(appState->cameraIndex());
        QTRY_COMPARE(appState->currentPage(), QStringLiteral("camera"));
        QTRY_VERIFY(host.item("cameraViewport"));
        reachability::settle(window);
        VERIFY_REACHABLE(window);

        QTRY_COMPARE_WITH_TIMEOUT(host.item("cameraViewport")->property("title").toString(), QStringLiteral("实时画面"),
                                  5000);
        reachability::settle(window);
        VERIFY_REACHABLE(window);

        // Desktop sizes: padding 24, gap 16, as given, not scaled with the window.
        window->resize(1500, 940);
        reachability::settle(window);
        QQuickItem* list = host.item("cameraPageList");
        QQuickItem* viewport = host.item("cameraViewport");
        QQuickItem* card = host.item("statusCard");
        QVERIFY(list && viewport && card);
        const QPointF atViewport = viewport->mapToItem(list, QPointF(0, 0));
        QCOMPARE(atViewport.x(), 24.0);
        QCOMPARE(atViewport.y() + list->property("contentY").toReal(), 24.0);
        QCOMPARE(card->mapToItem(viewport, QPointF(0, 0)).y() - viewport->height(), 16.0);
        QCOMPARE(host.item("featureTitle")->mapToScene(QPointF(0, 0)).x(), 16.0);
        runTask(link->dispose());
    }
};

QUILLMOOR_TEST_MAIN(TestCameraWindowStart)
#include "test_camera_window_start.moc"
