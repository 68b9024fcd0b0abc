#include "main/app_navigator.h"
#include "main/progress_model.h"
#include "support/plain_text_items.h"
#include "support/quick_items.h"

#include <QQmlComponent>
#include <QRegularExpression>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

void qml_register_types_Quillmoor();

// The shared page and dialog pieces: the navigator's replace, dialogs that follow a live model,
// and the QML kit (plain text everywhere, a segmented group that never empties, a back button
// the page can hold shut).
class TestQmlKit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qml_register_types_Quillmoor(); }

    void replaceTakesTheTopRouteOnly()
    {
        AppNavigator navigator;
        QSignalSpy pushed(&navigator, &AppNavigator::routePushed);
        QSignalSpy replaced(&navigator, &AppNavigator::routeReplaced);
        QSignalSpy popped(&navigator, &AppNavigator::routesPopped);

        // With only the shell there, nothing is replaced: the page is pushed.
        navigator.replace(QUrl(QStringLiteral("qrc:/a.qml")));
        QCOMPARE(navigator.depth(), 2);
        QCOMPARE(pushed.count(), 1);
        QCOMPARE(replaced.count(), 0);

        navigator.push(QUrl(QStringLiteral("qrc:/b.qml")));
        const QVariantMap properties{{QStringLiteral("serial"), QStringLiteral("DEMO01")}};
        navigator.replace(QUrl(QStringLiteral("qrc:/c.qml")), properties);
        QCOMPARE(navigator.depth(), 3);
        QCOMPARE(replaced.count(), 1);
        QCOMPARE(replaced.at(0).at(0).toUrl(), QUrl(QStringLiteral("qrc:/c.qml")));
        QCOMPARE(replaced.at(0).at(1).toMap(), properties);
        QCOMPARE(popped.count(), 0);

        // The replaced page went: one pop leaves the first pushed page, the next the shell.
        navigator.pop();
        navigator.pop();
        QCOMPARE(navigator.depth(), 1);
    }

    // The view's StackView swaps the top page in place.
    void stackFollowsReplace()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        AppNavigator navigator;
        std::unique_ptr<QObject> root = create(engine,
                                              "import QtQuick\nimport QtQuick.Controls\nimport Quillmoor\n"
                                              "Window {\n"
                                              "  property AppNavigator navigator\n"
                                              "  StackView { id: stack; objectName: \"stack\"; anchors.fill: parent\n"
                                              "    initialItem: Item {}\n"
                                              "    Connections { target: navigator\n"
                                              "      function onRoutePushed(page, p) { stack.push(page, p) }\n"
                                              "      function onRouteReplaced(page, p) { stack.replace(page, p) } } }\n"
                                              "}\n",
                                              &navigator);
        QVERIFY(root);
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QQuickItem* stack = itemsNamed(window->contentItem(), QStringLiteral("stack")).value(0);
        QVERIFY(stack);
        navigator.push(QUrl(QStringLiteral("qrc:/Quillmoor/qml/EmptyState.qml")));
        QTRY_COMPARE_WITH_TIMEOUT(stack->property("depth").toInt(), 2, 3000);
        navigator.replace(QUrl(QStringLiteral("qrc:/Quillmoor/qml/Chip.qml")), {{QStringLiteral("value"), "x"}});
        auto topValue = [stack] {
            auto* top = stack->property("currentItem").value<QQuickItem*>();
            return top ? top->property("value").toString() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(topValue(), QStringLiteral("x"), 3000);
        QCOMPARE(stack->property("depth").toInt(), 2);
    }

    // Text, detail and percentage changed by the flow show in the dialog while it stays open.
    void progressDialogFollowsItsModel()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        AppNavigator navigator;
        std::unique_ptr<QObject> root = create(engine,
                                              "import QtQuick\nimport Quillmoor\n"
                                              "Window { id: win; width: 800; height: 600\n"
                                              "  property AppNavigator navigator\n"
                                              "  DialogHost { anchors.fill: parent; navigator: win.navigator } }\n",
                                              &navigator);
        QVERIFY(root);
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QQuickItem* content = window->contentItem();

        QPointer<ProgressModel> model = new ProgressModel(QStringLiteral("正在升级固件"), QStringLiteral("准备中"));
        QPointer<DialogHandle> handle = navigator.openDialog(dialogUrl(u"ProgressDialog"), {}, model);
        QCOMPARE(handle->model(), model.data());
        auto shown = [content](const char* name) { return itemsNamed(content, QString::fromLatin1(name)).value(0); };
        QTRY_VERIFY_WITH_TIMEOUT(shown("progressHeadline"), 3000);
        QCOMPARE(shown("progressHeadline")->property("text").toString(), QStringLiteral("正在升级固件"));
        QVERIFY(shown("progressSpinner")->isVisible());
        QVERIFY(!shown("progressBar")->isVisible());

        model->setPercent(42.4);
        model->setDetail(QStringLiteral("正在写入 <b>2/3</b>"));
        QCOMPARE(shown("progressPercent")->property("text").toString(), QStringLiteral("42%"));
        QCOMPARE(shown("progressBar")->property("value").toDouble(), 42.4);
        QVERIFY(shown("progressBar")->isVisible());
        QVERIFY(!shown("progressSpinner")->isVisible());
        QCOMPARE(shown("progressDetail")->property("text").toString(), QStringLiteral("正在写入 <b>2/3</b>"));
        QVERIFY(handle->isOpen());
        VERIFY_ONLY_PLAIN_TEXT(content);

        // The model lives as long as its handle: gone once the dialog closed.
        handle->close();
        QTRY_VERIFY_WITH_TIMEOUT(!model, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!shown("progressHeadline"), 3000);
    }

    void progressModelTakesNoNonFiniteFigure()
    {
        ProgressModel model;
        model.setPercent(10);
        model.setPercent(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(model.percent(), -1.0);
        model.setPercent(std::numeric_limits<double>::infinity());
        QCOMPARE(model.percent(), -1.0);
    }

    // Every kit component loads without a warning and shows its texts as plain text.
    void kitComponentsLoadWithPlainText()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        AppNavigator navigator;
        std::unique_ptr<QObject> root = create(
            engine,
            "import QtQuick\nimport Quillmoor\n"
            "Window { width: 1200; height: 800\n"
            "  property AppNavigator navigator\n"
            "  FeaturePage { anchors.fill: parent; title: \"<b>页</b>\"\n"
            "    actions: [ IconAction { iconCode: 0xF0450; tip: \"<i>刷新</i>\" } ]\n"
            "    Column {\n"
            "      SegmentedButton { labels: [\"<b>关节</b>\", \"坐标\"] }\n"
            "      Chip { icon: 0xF0B46; label: \"<b>设备</b>\"; value: \"<i>左臂</i>\"; maxWidth: 40 }\n"
            "      TonalButton { text: \"<b>连接</b>\"; iconCode: 0xF0337 }\n"
            "      EmptyState { width: 300; height: 300; headline: \"<b>无</b>\"; message: \"<i>空</i>\" }\n"
            "    } } }\n",
            &navigator);
        QVERIFY(root);
        QQuickItem* content = qobject_cast<QQuickWindow*>(root.get())->contentItem();
        QCOMPARE(itemsNamed(content, QStringLiteral("featureBack")).size(), 1);
        VERIFY_ONLY_PLAIN_TEXT(content);
    }

    void segmentedGroupNeverEmpties_data()
    {
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<QList<int>>("taps");
        QTest::addColumn<QList<int>>("selected");

        QTest::newRow("single: the chosen again") << false << QList<int>{0} << QList<int>{0};
        QTest::newRow("single: moves") << false << QList<int>{2, 1} << QList<int>{1};
        QTest::newRow("single: out of range") << false << QList<int>{5, -1} << QList<int>{0};
        QTest::newRow("multiple: adds in order") << true << QList<int>{2, 1} << QList<int>{0, 1, 2};
        QTest::newRow("multiple: removes") << true << QList<int>{1, 0} << QList<int>{1};
        QTest::newRow("multiple: keeps the last") << true << QList<int>{1, 0, 1} << QList<int>{1};
        QTest::newRow("multiple: the only one") << true << QList<int>{0} << QList<int>{0};
    }

    void segmentedGroupNeverEmpties()
    {
        QFETCH(bool, multiple);
        QFETCH(QList<int>, taps);
        QFETCH(QList<int>, selected);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        std::unique_ptr<QObject> root = create(engine,
                                              "import QtQuick\nimport Quillmoor\n"
                                              "Window { width: 600; height: 200\n"
                                              "  SegmentedButton { objectName: \"group\"; labels: [\"A\", \"B\", \"C\"] } }\n");
        QVERIFY(root);
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem* group = itemsNamed(window->contentItem(), QStringLiteral("group")).value(0);
        QVERIFY(group);
        group->setProperty("multiple", multiple);
        for (int index : taps) {
            QQuickItem* segment = itemsNamed(group, QStringLiteral("segment_%1").arg(index)).value(0);
            if (segment) {
                click(window, segment);
            } else {
                QVariant changed;
                QVERIFY(QMetaObject::invokeMethod(group, "tap", Q_RETURN_ARG(QVariant, changed), Q_ARG(QVariant, index)));
                QCOMPARE(changed.toBool(), false);
            }
        }
        QList<int> now;
        for (const QVariant& index : group->property("selectedIndices").toList()) {
            now << index.toInt();
        }
        QCOMPARE(now, selected);
    }

    // The page's state can hold the way back shut; the tap is still reported to it.
    void backCanBeVetoed()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        AppNavigator navigator;
        std::unique_ptr<QObject> root = create(engine,
                                              "import QtQuick\nimport Quillmoor\n"
                                              "Window { id: win; width: 800; height: 600\n"
                                              "  property AppNavigator navigator\n"
                                              "  FeaturePage { objectName: \"page\"; anchors.fill: parent; title: \"T\"\n"
                                              "    navigator: win.navigator } }\n",
                                              &navigator);
        QVERIFY(root);
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem* page = itemsNamed(window->contentItem(), QStringLiteral("page")).value(0);
        QQuickItem* back = itemsNamed(window->contentItem(), QStringLiteral("featureBack")).value(0);
        QVERIFY(page && back);
        navigator.push(QUrl(QStringLiteral("qrc:/page.qml")));
        QSignalSpy asked(page, SIGNAL(backRequested()));

        page->setProperty("canGoBack", false);
        click(window, back);
        QCOMPARE(asked.count(), 1);
        QCOMPARE(navigator.depth(), 2);

        page->setProperty("canGoBack", true);
        click(window, back);
        QCOMPARE(asked.count(), 2);
        QCOMPARE(navigator.depth(), 1);
    }

    // Services report a kind; the theme alone turns it into a colour.
    void noticeKindsPickThemeColours()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        std::unique_ptr<QObject> root = create(engine,
            "import QtQuick\nimport Quillmoor\nQtObject {\n"
            "  property var colours: [Notice.Kind.plain, Notice.Kind.info, Notice.Kind.success, Notice.Kind.warning,"
            " Notice.Kind.error].map(k => Theme.noticeColor(k).toLowerCase())\n}\n");
        QVERIFY(root);
        const QStringList colours = root->property("colours").toStringList();
        QCOMPARE(colours, (QStringList{QStringLiteral("#323a4b"), QStringLiteral("#607d8b"), QStringLiteral("#4caf50"),
                                       QStringLiteral("#ff9800"), QStringLiteral("#f44336")}));
    }

private:
    static void click(QQuickWindow* window, QQuickItem* item)
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }

    static std::unique_ptr<QObject> create(QQmlEngine& engine, const char* qml, AppNavigator* navigator = nullptr)
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/kit_test.qml")));
        if (component.isError()) {
            qWarning().noquote() << component.errorString();
            return {};
        }
        QVariantMap initial;
        if (navigator) {
            initial.insert(QStringLiteral("navigator"), QVariant::fromValue(navigator));
        }
        std::unique_ptr<QObject> object(component.createWithInitialProperties(initial));
        if (!object) {
            qWarning().noquote() << component.errorString();
        }
        return object;
    }
};

QTEST_MAIN(TestQmlKit)
#include "test_qml_kit.moc"
