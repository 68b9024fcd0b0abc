#include "page_fixture.h"

#include "support/quick_items.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

void qml_register_types_Quillmoor();

// The page view loads on its state, draws the cards and opens its dialogs without a single
// QML warning.
class TestConnectionPageQml : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qml_register_types_Quillmoor(); }

    // A flow waiting on a dialog resumes even when the navigator deletes the handle before
    // the queued resumption is delivered (as the main loop does).
    void dialogWaitSurvivesHandleDeletion()
    {
        AppNavigator navigator;
        QPointer<DialogHandle> opened;
        connect(&navigator, &AppNavigator::dialogOpened, this, [&](DialogHandle* h) { opened = h; });
        std::optional<QVariant> result;
        auto flow = [&]() -> QCoro::Task<void> {
            result = co_await navigator.showDialog(QUrl(QStringLiteral("qrc:/Quillmoor/widgets/ConfirmDialog.qml")));
        };
        auto task = flow();
        QVERIFY(opened);
        opened->close(true);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!opened);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 3000);
        QCOMPARE(*result, QVariant(true));
    }

    void pageDrawsCardsAndDialogs()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/|file:")));
        PageFixture f;  // its scope is the current one: the view's state uses it
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.rootContext()->setContextProperty(QStringLiteral("testNavigator"), &f.navigator);
        engine.loadData(R"(
            import QtQuick
            import QtQuick.Controls
            import Quillmoor
            ApplicationWindow {
                width: 1200; height: 800
                DiscoveryScreen { objectName: "page"; anchors.fill: parent; navigator: testNavigator }
                DialogHost { anchors.fill: parent; navigator: testNavigator }
            })");
        QCOMPARE(engine.rootObjects().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* state = window->findChild<DiscoveryScreenState*>();
        QVERIFY(state);
        FakeMdnsBrowser* browser = f.mdns.last();
        QVERIFY(browser);
        browser->resolved(armService("one", "127.0.0.3", "[\"S1\"]"));
        browser->resolved(armService("two", "127.0.0.4", "[\"S2\",\"S3\"]"));
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(window->contentItem(), "card_service:one_127.0.0.3").size(), 1, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(window->contentItem(), "card_service:two_127.0.0.4").size(), 1, 3000);
        state->cards()->setExpanded("service:two_127.0.0.4", true);

        state->showDeviceConfig("service:one_127.0.0.3", "S1");
        QTRY_COMPARE_WITH_TIMEOUT(f.navigator.openDialogCount(), 1, 3000);
        QTest::qWait(50);
        f.navigator.popToFirst();
        QTRY_COMPARE_WITH_TIMEOUT(f.navigator.openDialogCount(), 0, 3000);

        f.ble.startError.reset();
        state->activateView("provisioning");
        f.ble.announce("AA:BB:CC:DD:EE:FF:00", QStringLiteral("ARM_DRIVER_WIFI_SETUP_01"));
        QTRY_COMPARE_WITH_TIMEOUT(state->bleDevices().size(), 1, 3000);
        QVERIFY(state->isBleScanning());
        QTest::qWait(50);
    }
};

QTEST_MAIN(TestConnectionPageQml)
#include "test_connection_page_qml.moc"
