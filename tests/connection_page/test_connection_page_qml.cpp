#include "main/my_app_state.h"
#include "page_fixture.h"
#include "providers/core/provider_scope.h"
#include "support/dialog_answerer.h"
#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "support/reachability.h"
#include "support/resize_walk.h"
#include "support/shell_pages.h"
#include "support/test_class.h"

#include "navigation/progress_model.h"
#include "widgets/standard_dialogs.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

namespace {
// The page and the dialog host on the fixture's navigator, in a shown window; null when the
// view does not load.
QQuickWindow* showPage(QmlTestHost& host, PageFixture& f)
{
    host.setContextProperty(QStringLiteral("testNavigator"), &f.navigator);
    QQuickWindow* window = host.loadWindow(R"(
        import QtQuick
        import QtQuick.Controls
        import Quillmoor
        ApplicationWindow {
            width: 1200; height: 800
            DiscoveryScreen { objectName: "page"; anchors.fill: parent; navigator: testNavigator }
            DialogHost { anchors.fill: parent; navigator: testNavigator }
        })");
    return window && host.show() ? window : nullptr;
}

// The station's window opened at the first size on the connection page with two announced
// devices (one arm, a host of two), then resized along the rest of `sizes`: where the cards'
// avatars and connect buttons stand, and the buttons' paddings and text size.
QStringList cardsAfter(const QList<QSize>& sizes)
{
    PageFixture f;
    QmlTestHost host;
    QQuickWindow* window = shellpages::showMain(host, sizes.first());
    FakeMdnsBrowser* browser = window ? f.mdns.last() : nullptr;
    if (!browser) {
        return {QStringLiteral("the page did not open")};
    }
    browser->resolved(armService("one", "127.0.0.3", "[\"S1\"]"));
    browser->resolved(armService("two", "127.0.0.4", "[\"S2\",\"S3\"]"));
    if (!testwait::until([&] { return itemsNamed(window->contentItem(), QStringLiteral("cardAvatar")).size() == 2; }, 5000)) {
        return {QStringLiteral("the cards did not show")};
    }
    reachability::settle(window);
    resizewalk::walk(window, sizes.mid(1));
    QStringList lines = resizewalk::geometryOf(window, {QStringLiteral("cardAvatar"), QStringLiteral("connectButton")});
    for (QQuickItem* button : itemsNamed(window->contentItem(), QStringLiteral("connectButton"))) {
        lines << QStringLiteral("connectButton padding %1 %2 text %3")
                     .arg(button->property("leftPadding").toReal())
                     .arg(button->property("topPadding").toReal())
                     .arg(button->property("font").value<QFont>().pixelSize());
    }
    return lines;
}

}  // namespace

// The page view loads on its state, draws the cards and opens its dialogs without a single
// QML warning, and shows every text as plain text.
class TestConnectionPageQml : public QObject {
    Q_OBJECT
private slots:
    // A flow waiting on a dialog resumes even when the navigator deletes the handle before
    // the queued resumption is delivered (as the main loop does).
    void dialogWaitSurvivesHandleDeletion()
    {
        AppNavigator navigator;
        DialogAnswerer dialogs(navigator);
        std::optional<QVariant> result;
        auto flow = [&]() -> QCoro::Task<void> {
            result = co_await navigator.showDialog(QUrl(QStringLiteral("qrc:/Quillmoor/widgets/ConfirmDialog.qml")));
        };
        auto task = flow();
        QPointer<DialogHandle> opened = dialogs.last();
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
        QmlTestHost host;
        QQuickWindow* window = showPage(host, f);
        QVERIFY(window);
        auto* state = window->findChild<DiscoveryScreenState*>();
        QVERIFY(state);
        FakeMdnsBrowser* browser = f.mdns.last();
        QVERIFY(browser);
        // Announced names that look like markup.
        browser->resolved(armService("one", "127.0.0.3", "[\"S1\"]", {{"display_name_S1", "<i>左臂</i>"}, {"sw_version", "<b>1.0</b>"}}));
        browser->resolved(armService("two", "127.0.0.4", "[\"S2\",\"S3\"]"));
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(window->contentItem(), "card_service:one_127.0.0.3").size(), 1, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(window->contentItem(), "card_service:two_127.0.0.4").size(), 1, 3000);
        state->cards()->setExpanded("service:two_127.0.0.4", true);
        QTest::qWait(50);
        VERIFY_ONLY_PLAIN_TEXT(window->contentItem());

        state->showDeviceConfig("service:one_127.0.0.3", "S1");
        QTRY_COMPARE_WITH_TIMEOUT(f.navigator.openDialogCount(), 1, 3000);
        QTest::qWait(50);
        VERIFY_ONLY_PLAIN_TEXT(window->contentItem());
        f.navigator.popToFirst();
        QTRY_COMPARE_WITH_TIMEOUT(f.navigator.openDialogCount(), 0, 3000);

        f.ble.startError.reset();
        state->activateView("provisioning");
        f.ble.announce("AA:BB:CC:DD:EE:FF:00", QStringLiteral("ARM_DRIVER_WIFI_SETUP_01"));
        QTRY_COMPARE_WITH_TIMEOUT(state->provisioning()->bleDevices().size(), 1, 3000);
        QVERIFY(state->provisioning()->isBleScanning());
        QTest::qWait(50);
        VERIFY_ONLY_PLAIN_TEXT(window->contentItem());

        // The provisioning view is loaded by file; its rescan still reaches the page.
        state->provisioning()->stopBleScan();
        QVERIFY(!f.ble.scanning);
        QQuickItem* provisioningView = nullptr;
        for (QQuickItem* item : window->findChildren<QQuickItem*>()) {
            if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("ProvisioningView"))) {
                provisioningView = item;
            }
        }
        QVERIFY(provisioningView);
        QVERIFY(QMetaObject::invokeMethod(provisioningView, "rescanRequested"));
        QVERIFY(f.ble.scanning);

        // A page notice reaches the shell's snack bar with its kind (the theme picks the colour).
        QList<QVariantList> shown;
        connect(&f.navigator, &AppNavigator::snackBarRequested, this, [&](const QString& text, int ms, NoticeKind kind) {
            shown.append({text, ms, int(kind)});
        });
        state->showNotice(QStringLiteral("已加入常用设备"), NoticeKind::warning, 2000);
        QCOMPARE(shown, (QList<QVariantList>{{QStringLiteral("已加入常用设备"), 2000, int(NoticeKind::warning)}}));
    }

    // Announced names and serials of any length end inside their card, elided.
    // Grown from the default size as a maximise does, or through the minimum first, the cards
    // look as on the page opened at full HD: the avatar discs and the connect button take the
    // size of the window they are in, not of the one first drawn.
    void cardsResizedAsOpened_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::newRow("1200x800 to 1920x1080") << resizewalk::operatorWalks().at(0);
        QTest::newRow("through 1024x700") << resizewalk::operatorWalks().at(1);
    }
    void cardsResizedAsOpened()
    {
        QFETCH(QList<QSize>, sizes);
        const QStringList opened = cardsAfter({sizes.last()});
        const QStringList resized = cardsAfter(sizes);
        const QStringList differences = resizewalk::differences(resized, opened);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
        // The disc and the raised button in design units: 44 and 24 across, 14 high, body text.
        const double across = 1920.0 / 1200.0;
        const double high = 1080.0 / 800.0;
        // (Layouts round sizes to whole pixels.)
        const double disc = opened.first().section(QLatin1Char(' '), -1).section(QLatin1Char('x'), 0, 0).toDouble();
        QVERIFY2(qAbs(disc - 44 * across) < 1, qPrintable(opened.first()));
        QVERIFY2(opened.contains(QStringLiteral("connectButton padding %1 %2 text %3")
                                     .arg(24 * across)
                                     .arg(14 * high)
                                     .arg(qRound(15 * across))),
                 qPrintable(opened.join(QLatin1Char('\n'))));
    }

    void longAnnouncementsStayOnTheirCards_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("1200") << 1200;
        QTest::newRow("1024") << 1024;
    }
    void longAnnouncementsStayOnTheirCards()
    {
        QFETCH(int, width);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/|file:")));
        PageFixture f;
        QmlTestHost host;
        QQuickWindow* window = showPage(host, f);
        QVERIFY(window);
        window->resize(width, 800);
        auto* state = window->findChild<DiscoveryScreenState*>();
        QVERIFY(state);
        const QString longSerial(230, QLatin1Char('S'));
        const QString longName = QString(120, QChar(0x957F));
        state->discovery()->setFavoriteSerial(longSerial, true);
        FakeMdnsBrowser* browser = f.mdns.last();
        browser->resolved(armService("one", "127.0.0.3", "[\"" + longSerial + "\"]"));
        browser->resolved(armService(longName, "127.0.0.4", "[\"" + longSerial + "T\",\"S2\"]",
                                     {{"display_name_S2", longName}}));
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(window->contentItem(), "card_service:one_127.0.0.3").size(), 1, 3000);
        state->cards()->setExpanded(QStringLiteral("service:") + longName + QStringLiteral("_127.0.0.4"), true);
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(window->contentItem(), "armRowName").size(), 2, 3000);
        QTest::qWait(50);

        const auto box = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        const auto cardOf = [](QQuickItem* item) {
            while (item && !item->objectName().startsWith(QLatin1String("card_"))) {
                item = item->parentItem();
            }
            return item;
        };
        int checked = 0;
        for (const char* name : {"cardTitle", "cardSerialLine", "armRowName"}) {
            for (QQuickItem* text : itemsNamed(window->contentItem(), QString::fromLatin1(name))) {
                QQuickItem* card = cardOf(text);
                QVERIFY(card);
                const QString what = QString::fromLatin1(name) + QLatin1Char(' ') + text->property("text").toString().left(12);
                QVERIFY2(text->property("truncated").toBool(), qPrintable(what));
                QVERIFY2(box(card).contains(box(text)), qPrintable(what));
                ++checked;
            }
        }
        QCOMPARE(checked, 2 + 1 + 2);
    }

    // The connecting dialog: a centred column of spinner, bold headline and grey note.
    void connectingDialogLayout()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/|file:")));
        PageFixture f;
        QmlTestHost host;
        QQuickWindow* window = showPage(host, f);
        QVERIFY(window);
        auto* state = window->findChild<DiscoveryScreenState*>();
        QVERIFY(state);

        const QString note = QStringLiteral("正在启动机械臂驱动进程\n通常需要 5-15 秒，请耐心等待");
        std::unique_ptr<ConnectingDialog> dialog = state->showConnectingDialog(QStringLiteral("正在连接 <b>左臂</b>"), note);
        QQuickItem* root = window->contentItem();
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(root, QStringLiteral("progressDetail")).size(), 1, 3000);
        QTest::qWait(50);
        QQuickItem* spinner = itemsNamed(root, QStringLiteral("progressSpinner")).value(0);
        QQuickItem* headline = itemsNamed(root, QStringLiteral("progressHeadline")).value(0);
        QQuickItem* detail = itemsNamed(root, QStringLiteral("progressDetail")).value(0);
        QVERIFY(spinner && headline && detail);
        auto box = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        QVERIFY(box(spinner).bottom() <= box(headline).top());
        QVERIFY(box(headline).bottom() <= box(detail).top());
        for (QQuickItem* item : {spinner, headline, detail}) {
            QVERIFY(qAbs(box(item).center().x() - box(spinner).center().x()) < 1);
        }
        QVERIFY(headline->property("font").value<QFont>().bold());
        QCOMPARE(detail->property("text").toString(), note);
        QCOMPARE(detail->property("lineCount").toInt(), 2);
        QCOMPARE(detail->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
        QCOMPARE(detail->property("color").value<QColor>(), QColor(0x9E, 0x9E, 0x9E));
        VERIFY_ONLY_PLAIN_TEXT(root);
        dialog.reset();
        QTRY_COMPARE_WITH_TIMEOUT(f.navigator.openDialogCount(), 0, 3000);
    }

    // The firmware upgrade's note: titled "固件升级中", a column 420 units wide holding the ring
    // or the bar and the step below it, nothing else, whatever the step's text.
    void firmwareProgressDialog()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/|file:")));
        PageFixture f;
        QmlTestHost host;
        QQuickWindow* window = showPage(host, f);
        QVERIFY(window);
        auto* state = window->findChild<DiscoveryScreenState*>();
        QVERIFY(state);
        installStandardDialogs(f.navigator);
        QPointer<ProgressModel> model = new ProgressModel(QStringLiteral("固件升级中"), QStringLiteral("正在校验设备状态..."));
        QPointer<DialogHandle> handle = state->openProgress(model);
        QVERIFY(handle);
        QQuickItem* root = window->contentItem();
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(root, QStringLiteral("progressDetail")).size(), 1, 3000);
        QTest::qWait(50);
        auto named = [root](const char* name) { return itemsNamed(root, QString::fromLatin1(name)).value(0); };
        QQuickItem* title = named("progressTitle");
        QQuickItem* detail = named("progressDetail");
        QVERIFY(title && detail);
        QVERIFY(title->isVisible());
        QCOMPARE(title->property("text").toString(), QStringLiteral("固件升级中"));
        QQmlExpression units(qmlContext(detail), detail, QStringLiteral("Theme.w(420)"));
        const double width = units.evaluate().toDouble();
        QVERIFY(width > 0);
        QQuickItem* column = detail->parentItem();
        auto shownParts = [column] {
            QStringList names;
            for (QQuickItem* child : column->childItems()) {
                if (child->isVisible()) {
                    names << child->objectName();
                }
            }
            return names;
        };
        QCOMPARE(column->width(), width);
        QCOMPARE(shownParts(), (QStringList{"progressSpinner", "progressDetail"}));

        model->setDetail(QStringLiteral("正在下载升级包..."));
        model->setPercent(37);
        QTest::qWait(50);
        QCOMPARE(column->width(), width);
        QCOMPARE(shownParts(), (QStringList{"progressBar", "progressDetail"}));
        QCOMPARE(named("progressBar")->width(), width);
        model->setDetail(QStringLiteral("设备状态：应用中"));
        model->setPercent(-1);
        QTest::qWait(50);
        QCOMPARE(column->width(), width);
        QCOMPARE(shownParts(), (QStringList{"progressSpinner", "progressDetail"}));
        handle->close();
        QTRY_COMPARE_WITH_TIMEOUT(f.navigator.openDialogCount(), 0, 3000);
    }
};

QUILLMOOR_TEST_MAIN(TestConnectionPageQml)
#include "test_connection_page_qml.moc"
