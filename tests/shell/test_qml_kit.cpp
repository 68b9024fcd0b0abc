/*
 * Drives the shared QML pieces from C++ and checks what they show and report. A test writes a
 * small window as inline QML, has create() load it through a QmlTestHost, usually with an
 * AppNavigator as an initial property, and finds items by objectName. It then acts through the
 * navigator, a model, an item property or mouse events, and reads the outcome from signal spies,
 * item properties or the dialog handle. Tests share no fixture state, as navigator and host are
 * locals. Changes that may need the event loop are polled with a timeout, while those expected at
 * once are compared directly.
 */
#include "navigation/app_navigator.h"
#include "navigation/progress_model.h"
#include "services/notice_kind.h"
#include "support/dialog_answerer.h"
#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "widgets/standard_dialogs.h"
#include "support/test_class.h"

#include <QRegularExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <limits>

// The shared page and dialog pieces: the navigator's replace, dialogs that follow a live model,
// and the QML kit (plain text everywhere, a segmented group that never empties, a back button
// the page can hold shut).
class TestQmlKit : public QObject {
    Q_OBJECT
private slots:
    // Works on the navigator alone, with no view attached, so the three spies are the whole record
    // of what a view would be told. The depth counts the shell: one page over it gives 2.
    void replaceTakesTheTopRouteOnly()
    {
        AppNavigator navigator;
        QSignalSpy pushed(&navigator, &AppNavigator::routePushed);
        QSignalSpy replaced(&navigator, &AppNavigator::routeReplaced);
        QSignalSpy popped(&navigator, &AppNavigator::routesPopped);

        // With only the shell there, nothing is replaced: the page is pushed.
        navigator.replace(QUrl(QStringLiteral("qrc:/a.qml")));
        // An empty navigator has depth 1, the shell, so this replace adds a page and must be
        // reported as a push. A view told to replace here would swap out its own initial item.
        QCOMPARE(navigator.depth(), 2);
        QCOMPARE(pushed.count(), 1);
        QCOMPARE(replaced.count(), 0);

        // A second page gives the next replace something above the shell to swap: the depth goes 2
        // to 3 here and has to stay 3 after it.
        navigator.push(QUrl(QStringLiteral("qrc:/b.qml")));
        const QVariantMap properties{{QStringLiteral("serial"), QStringLiteral("DEMO01")}};
        navigator.replace(QUrl(QStringLiteral("qrc:/c.qml")), properties);
        QCOMPARE(navigator.depth(), 3);
        QCOMPARE(replaced.count(), 1);
        QCOMPARE(replaced.at(0).at(0).toUrl(), QUrl(QStringLiteral("qrc:/c.qml")));
        QCOMPARE(replaced.at(0).at(1).toMap(), properties);
        // A replace is one signal of its own. Were it also reported as a pop, a view that follows
        // both signals would take off one page too many.
        QCOMPARE(popped.count(), 0);

        // The replaced page went: one pop leaves the first pushed page, the next the shell.
        navigator.pop();
        // From depth 3 the two pops lead to 1. Had the replaced page been kept beneath the new
        // one, the depth would still be 2 here.
        navigator.pop();
        QCOMPARE(navigator.depth(), 1);
    }

    // The view's StackView swaps the top page in place.
    void stackFollowsReplace()
    {
        AppNavigator navigator;
        QmlTestHost host;
        // The inline Connections object forwards the navigator's signals to the StackView, passing
        // the properties map along with the URL. The StackView starts with a plain Item, so its
        // own depth begins at 1 just as the navigator's does.
        QQuickWindow* window = create(host,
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
        QVERIFY(window);
        // value(0) gives a null pointer when no item has the name, so a failed lookup ends at the
        // QVERIFY below and not in an out-of-range access.
        QQuickItem* stack = itemsNamed(window->contentItem(), QStringLiteral("stack")).value(0);
        QVERIFY(stack);
        navigator.push(QUrl(QStringLiteral("qrc:/Quillmoor/qml/EmptyState.qml")));
        QTRY_COMPARE_WITH_TIMEOUT(stack->property("depth").toInt(), 2, 3000);
        // The value property travels from this map through routeReplaced into the new page, where
        // topValue() reads it back. That checks the properties as well as the swap.
        navigator.replace(QUrl(QStringLiteral("qrc:/Quillmoor/qml/Chip.qml")), {{QStringLiteral("value"), "x"}});
        // Asks the stack for its current item at each call, because the replace exchanges that
        // item and a kept pointer would go stale. Without a top item it returns an empty string,
        // which differs from "x", so the polling goes on.
        auto topValue = [stack] {
            auto* top = stack->property("currentItem").value<QQuickItem*>();
            return top ? top->property("value").toString() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(topValue(), QStringLiteral("x"), 3000);
        // The depth is read after the new page is on top: a push in place of a replace would show
        // "x" too, but with a depth of 3.
        QCOMPARE(stack->property("depth").toInt(), 2);
    }

    // Text, detail and percentage changed by the flow show in the dialog while it stays open.
    void progressDialogFollowsItsModel()
    {
        AppNavigator navigator;
        QmlTestHost host;
        QQuickWindow* window = create(host,
                                     "import QtQuick\nimport Quillmoor\n"
                                     "Window { id: win; width: 800; height: 600\n"
                                     "  property AppNavigator navigator\n"
                                     "  DialogHost { anchors.fill: parent; navigator: win.navigator } }\n",
                                     &navigator);
        QVERIFY(window);
        QQuickItem* content = window->contentItem();

        // A QPointer turns null when its object is destroyed, which is how the end of this test
        // sees the model go. The test itself never deletes the model.
        QPointer<ProgressModel> model = new ProgressModel(QStringLiteral("正在升级固件"), QStringLiteral("准备中"));
        QPointer<DialogHandle> handle = navigator.openDialog(dialogUrl(u"ProgressDialog"), {}, model);
        QCOMPARE(handle->model(), model.data());
        // Searches the window afresh at each call and gives null for a name that is not there. The
        // same helper can therefore wait for the dialog to appear and, later, to vanish.
        auto shown = [content](const char* name) { return itemsNamed(content, QString::fromLatin1(name)).value(0); };
        QTRY_VERIFY_WITH_TIMEOUT(shown("progressHeadline"), 3000);
        QCOMPARE(shown("progressHeadline")->property("text").toString(), QStringLiteral("正在升级固件"));
        // No percentage has been set yet, so the dialog shows the spinner and hides the bar. The
        // two change places once setPercent() has a figure.
        QVERIFY(shown("progressSpinner")->isVisible());
        QVERIFY(!shown("progressBar")->isVisible());

        // The label rounds the figure and the bar keeps it: 42.4 reads as "42%" while the bar's
        // value stays 42.4. The checks below do not wait, so the bindings have to follow the
        // model's setters at once.
        model->setPercent(42.4);
        // The tags are there on purpose: the detail has to come out with them as literal
        // characters, not as bold text.
        model->setDetail(QStringLiteral("正在写入 <b>2/3</b>"));
        QCOMPARE(shown("progressPercent")->property("text").toString(), QStringLiteral("42%"));
        QCOMPARE(shown("progressBar")->property("value").toDouble(), 42.4);
        QVERIFY(shown("progressBar")->isVisible());
        QVERIFY(!shown("progressSpinner")->isVisible());
        QCOMPARE(shown("progressDetail")->property("text").toString(), QStringLiteral("正在写入 <b>2/3</b>"));
        QVERIFY(handle->isOpen());
        // Runs while the dialog is still open, since its texts leave the window with it.
        VERIFY_ONLY_PLAIN_TEXT(content);

        // The model lives as long as its handle: gone once the dialog closed.
        handle->close();
        // Polled because the model need not be gone by the time close() returns; an immediate
        // check would depend on how the deletion is scheduled.
        QTRY_VERIFY_WITH_TIMEOUT(!model, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!shown("progressHeadline"), 3000);
    }

    // The window goes while a dialog is open: the dialog ends as dismissed, and the host, going
    // with its dialogs, touches none of them.
    void dialogClosedAfterItsWindowWent()
    {
        // The pattern matches any message with at least one character, so a single warning during
        // loading, window deletion or host teardown fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        AppNavigator navigator;
        // Held by pointer so that the test picks the moment the host is destroyed, which has to be
        // after the window. It is declared after the navigator, so an early return also destroys
        // the host first.
        auto host = std::make_unique<QmlTestHost>();
        QPointer<QQuickWindow> window = create(*host,
                                               "import QtQuick\nimport Quillmoor\n"
                                               "Window { id: win; width: 800; height: 600\n"
                                               "  property AppNavigator navigator\n"
                                               "  DialogHost { anchors.fill: parent; navigator: win.navigator } }\n",
                                               &navigator);
        QVERIFY(window);
        QPointer<DialogHandle> handle = navigator.openDialog(dialogUrl(u"ConfirmDialog"),
                                                             {{QStringLiteral("message"), QStringLiteral("删除？")}});
        // Looks for the dialog among the window's QObject children, by class name, so the test
        // needs no private Qt header for that type. The window is captured by reference and must
        // exist whenever this runs.
        const auto shown = [&window] {
            const QList<QObject*> objects = window->findChildren<QObject*>();
            return std::any_of(objects.cbegin(), objects.cend(), [](QObject* o) { return o->inherits("QQuickDialog"); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 3000);
        // The wait above matters: the window has to go while the dialog is really up, not while it
        // is still being built.
        delete window;
        // Both outcomes count as ended: the handle may already be destroyed, which the QPointer
        // shows as null, or still exist and report itself closed.
        QVERIFY(!handle || !handle->isOpen());
        // Lets events queued by the window's deletion run while the host still exists, so a late
        // call into a deleted dialog would show up before the host's own teardown.
        QCoreApplication::processEvents();
        host.reset();
    }

    // Flows ask for the standard dialogs by purpose: the navigator opens the component the UI
    // layer installed, with the request's texts and look, and gives the answer as yes or no.
    void standardDialogsByPurpose_data()
    {
        // closeWith is the raw result the dialog is closed with. The invalid QVariant in the last
        // row stands for a dialog dismissed without a choice, which the flow must receive as no.
        QTest::addColumn<QVariant>("closeWith");
        QTest::addColumn<bool>("yes");
        QTest::newRow("confirm") << QVariant(true) << true;
        QTest::newRow("cancel") << QVariant(false) << false;
        QTest::newRow("dismissed") << QVariant() << false;
    }
    // Plays a flow that awaits confirm() while a DialogAnswerer closes the dialog in the
    // operator's place, then compares what the dialog was asked to show with the request.
    void standardDialogsByPurpose()
    {
        QFETCH(QVariant, closeWith);
        QFETCH(bool, yes);
        AppNavigator navigator;
        installStandardDialogs(navigator);
        DialogAnswerer dialogs(navigator);
        // The answer is queued before the flow starts, so it is ready when confirm() opens the
        // dialog.
        dialogs.answerNext(DialogPurpose::confirm, closeWith);
        // Empty until the coroutine resumes, which keeps "not answered yet" apart from an answer
        // of false.
        std::optional<bool> answer;
        // A coroutine lambda reaches its captures through the lambda object, so flow is kept as a
        // named local that outlives the suspended task. Calling a temporary lambda would leave the
        // captures dangling at the first suspension.
        auto flow = [&]() -> QCoro::Task<void> {
            ConfirmRequest request{"确认退出", "是否确定关闭应用？", "确定", DialogLook::shell};
            answer = co_await navigator.confirm(std::move(request));
        };
        auto task = flow();
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 3000);
        QCOMPARE(*answer, yes);
        QCOMPARE(dialogs.count(), 1);
        QCOMPARE(dialogs.shown().first().purpose, DialogPurpose::confirm);
        QCOMPARE(dialogs.files(), QStringList{"ConfirmDialog.qml"});
        // Holds what the navigator made of the request: its fields arrive under the property names
        // the dialog reads, and the look arrives as a string, not as the enum.
        const QVariantMap asked = dialogs.properties().first();
        QCOMPARE(asked.value("title").toString(), QStringLiteral("确认退出"));
        QCOMPARE(asked.value("message").toString(), QStringLiteral("是否确定关闭应用？"));
        QCOMPARE(asked.value("confirmText").toString(), QStringLiteral("确定"));
        QCOMPARE(asked.value("look").toString(), QStringLiteral("shell"));

        // The progress note shows the flow's model, which lives as long as the handle.
        QPointer<ProgressModel> model = new ProgressModel(QStringLiteral("正在安全断开连接"));
        QPointer<DialogHandle> progress = navigator.openProgress(model);
        QCOMPARE(progress->purpose(), DialogPurpose::progress);
        QCOMPARE(progress->source(), dialogUrl(u"ProgressDialog"));
        QCOMPARE(progress->model(), model.data());
        // openProgress() was given no look, so this is the default, whereas the confirm request
        // above named the shell look itself.
        QCOMPARE(progress->properties().value("look").toString(), QStringLiteral("page"));
        progress->close();
        QTRY_VERIFY_WITH_TIMEOUT(!model, 3000);
    }

    // The one confirm dialog in both looks: its buttons close it with their results and every
    // text is plain, without a QML warning.
    void confirmDialogButtons_data()
    {
        // Each row gives the dialog's properties, the objectName of the button to press and the
        // result the handle must then report.
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QVariant>("result");
        const QVariantMap page{{"title", "<b>设置零点</b>"}, {"message", "<i>请先</i>移动到零位"}, {"confirmText", "确认设置"}};
        // The maps build on one another: shell is page plus a look, custom is shell plus lines,
        // rows, a note and its own buttons. They are copies, so the inserts leave the earlier maps
        // as they were.
        QVariantMap shell = page;
        shell.insert("look", "shell");
        QVariantMap custom = shell;
        custom.insert("lines", QVariantList{QVariantMap{{"label", "<b>IP</b>"}, {"value", "<i>127.0.0.1</i>"}}});
        custom.insert("rows", QVariantList{QVariantMap{{"text", "<b>说明</b>"}, {"strong", true}}});
        custom.insert("note", "<i>注</i>");
        // Own buttons carry their own results, so the dialog can close with a string such as
        // "update" and not just true or false.
        custom.insert("buttons", QVariantList{QVariantMap{{"label", "稍后"}, {"result", "later"}},
                                              QVariantMap{{"label", "前往更新"}, {"result", "update"}, {"filled", true}}});
        // Button names differ by look: the page look has fixed names, the shell look joins
        // "dialogButton_" and the label. No row supplies the cancel label, so "取消" has to come
        // from the dialog.
        QTest::newRow("page: confirm") << page << "confirmAccept" << QVariant(true);
        QTest::newRow("page: cancel") << page << "confirmCancel" << QVariant(false);
        QTest::newRow("shell: confirm") << shell << "dialogButton_确认设置" << QVariant(true);
        QTest::newRow("shell: cancel") << shell << "dialogButton_取消" << QVariant(false);
        QTest::newRow("shell: own buttons") << custom << "dialogButton_前往更新" << QVariant("update");
    }
    void confirmDialogButtons()
    {
        QFETCH(QVariantMap, properties);
        QFETCH(QString, button);
        QFETCH(QVariant, result);
        // Narrower than in the other tests: a warning fails this one if it mentions a qrc:/
        // address or a failed load.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/|failed to load")));
        AppNavigator navigator;
        QmlTestHost host;
        QQuickWindow* window = create(host,
                                      "import QtQuick\nimport Quillmoor\n"
                                      "Window { id: win; width: 900; height: 700\n"
                                      "  property AppNavigator navigator\n"
                                      "  DialogHost { anchors.fill: parent; navigator: win.navigator } }\n",
                                      &navigator);
        QVERIFY(window);
        QVERIFY(host.show());
        // The spy is attached to the returned handle before any button is pressed, so the one
        // finished signal cannot be missed.
        QSignalSpy finished(navigator.openDialog(dialogUrl(u"ConfirmDialog"), properties), &DialogHandle::finished);
        // The button does not exist until the dialog is built, so the lookup is tested for null
        // before its visibility is asked for.
        QTRY_VERIFY_WITH_TIMEOUT(host.item(button) && host.item(button)->isVisible(), 3000);
        QTest::qWait(50);
        VERIFY_ONLY_PLAIN_TEXT(host.root());
        // Emits the button's signal directly, without a mouse event, so position and stacking play
        // no part here. The handlers run within the call, which is why the result is checked
        // without waiting.
        QMetaObject::invokeMethod(host.item(button), "clicked");
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first(), result);
    }

    // Starts from a valid 10 so that a figure merely ignored would leave 10 behind. NaN has to
    // bring the percentage to -1, and infinity must not be stored either.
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
        AppNavigator navigator;
        QmlTestHost host;
        // Nearly every text holds a tag, so a component that renders rich text would be caught.
        // The page is not handed the window's navigator and still has to load without a warning.
        QQuickWindow* window = create(
            host,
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
        QVERIFY(window);
        QQuickItem* content = window->contentItem();
        // The test declares no back button, so the one found comes from FeaturePage itself;
        // exactly one also rules out a duplicate.
        QCOMPARE(itemsNamed(content, QStringLiteral("featureBack")).size(), 1);
        VERIFY_ONLY_PLAIN_TEXT(content);
    }

    // The rows rely on the group starting with index 0 selected. Taps are applied from left to
    // right, and the result is compared in order.
    void segmentedGroupNeverEmpties_data()
    {
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<QList<int>>("taps");
        QTest::addColumn<QList<int>>("selected");

        QTest::newRow("single: the chosen again") << false << QList<int>{0} << QList<int>{0};
        QTest::newRow("single: moves") << false << QList<int>{2, 1} << QList<int>{1};
        QTest::newRow("single: out of range") << false << QList<int>{5, -1} << QList<int>{0};
        // From {0} the taps give {0, 2} and then {0, 1, 2}: the selection is kept in index order,
        // not in tap order.
        QTest::newRow("multiple: adds in order") << true << QList<int>{2, 1} << QList<int>{0, 1, 2};
        QTest::newRow("multiple: removes") << true << QList<int>{1, 0} << QList<int>{1};
        // From {0} the taps give {0, 1}, then {1}. The last tap would remove the only one left, so
        // the selection stays {1}.
        QTest::newRow("multiple: keeps the last") << true << QList<int>{1, 0, 1} << QList<int>{1};
        QTest::newRow("multiple: the only one") << true << QList<int>{0} << QList<int>{0};
    }

    // Existing segments get a real mouse click. An index without a segment goes straight to the
    // group's tap function, since there is nothing to click.
    void segmentedGroupNeverEmpties()
    {
        QFETCH(bool, multiple);
        QFETCH(QList<int>, taps);
        QFETCH(QList<int>, selected);
        QmlTestHost host;
        QQuickWindow* window = create(host,
                                     "import QtQuick\nimport Quillmoor\n"
                                     "Window { width: 600; height: 200\n"
                                     "  SegmentedButton { objectName: \"group\"; labels: [\"A\", \"B\", \"C\"] } }\n");
        QVERIFY(window);
        window->show();
        // Mouse events sent to a window that is not yet exposed may get lost, so the clicks wait
        // for it.
        QVERIFY(QTest::qWaitForWindowExposed(window, testwait::ms(5000)));
        QQuickItem* group = itemsNamed(window->contentItem(), QStringLiteral("group")).value(0);
        QVERIFY(group);
        // Set after loading, so the group has to change mode with its initial selection already in
        // place.
        group->setProperty("multiple", multiple);
        for (int index : taps) {
            QQuickItem* segment = itemsNamed(group, QStringLiteral("segment_%1").arg(index)).value(0);
            if (segment) {
                click(window, segment);
            } else {
                QVariant changed;
                // Functions written in QML without type annotations take and return QVariant, so
                // the argument and the result are wrapped to match the signature. A result of
                // false says the selection did not change.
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
        AppNavigator navigator;
        QmlTestHost host;
        QQuickWindow* window = create(host,
                                     "import QtQuick\nimport Quillmoor\n"
                                     "Window { id: win; width: 800; height: 600\n"
                                     "  property AppNavigator navigator\n"
                                     "  FeaturePage { objectName: \"page\"; anchors.fill: parent; title: \"T\"\n"
                                     "    navigator: win.navigator } }\n",
                                     &navigator);
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, testwait::ms(5000)));
        QQuickItem* page = itemsNamed(window->contentItem(), QStringLiteral("page")).value(0);
        QQuickItem* back = itemsNamed(window->contentItem(), QStringLiteral("featureBack")).value(0);
        QVERIFY(page && back);
        // Gives the back button a page to leave, at depth 2. This window has no StackView
        // following the navigator, so the URL counts towards the depth without being loaded here.
        navigator.push(QUrl(QStringLiteral("qrc:/page.qml")));
        // Uses the string form of the signal because the page is reached as a plain QQuickItem,
        // which has no backRequested member to point to.
        QSignalSpy asked(page, SIGNAL(backRequested()));

        page->setProperty("canGoBack", false);
        click(window, back);
        QCOMPARE(asked.count(), 1);
        // The signal was counted, yet the depth is unchanged: the veto stops the pop, not the
        // report.
        QCOMPARE(navigator.depth(), 2);

        page->setProperty("canGoBack", true);
        click(window, back);
        QCOMPARE(asked.count(), 2);
        QCOMPARE(navigator.depth(), 1);
    }

    // Services report a kind; the theme alone turns it into a colour.
    void noticeKindsPickThemeColours()
    {
        QmlTestHost host;
        // The enum values are written into the QML as numbers. The extra 99 belongs to none of the
        // kinds listed here and has to fall back to the colour of plain.
        const QString kinds = QStringList{QString::number(int(NoticeKind::plain)), QString::number(int(NoticeKind::info)),
                                          QString::number(int(NoticeKind::success)),
                                          QString::number(int(NoticeKind::warning)),
                                          QString::number(int(NoticeKind::error)), QStringLiteral("99")}
                                  .join(u',');
        // The colours become lower-case "#rrggbb" strings inside QML, so the comparison does not
        // depend on letter case or on a colour type.
        const QByteArray qml = "import QtQuick\nimport Quillmoor\nQtObject {\n  property var colours: [" + kinds.toUtf8() +
                               "].map(k => String(Theme.noticeColor(k)).toLowerCase())\n}\n";
        QObject* root = host.load(qml);
        QVERIFY(root);
        const QStringList colours = root->property("colours").toStringList();
        QCOMPARE(colours, (QStringList{QStringLiteral("#323a4b"), QStringLiteral("#607d8b"), QStringLiteral("#4caf50"),
                                       QStringLiteral("#ff9800"), QStringLiteral("#f44336"), QStringLiteral("#323a4b")}));
    }

    // A pull past the threshold asks once; a short pull, or any pull while refreshing, does not.
    void pullToRefreshAsksOncePerPull_data()
    {
        // The window sets the threshold to 72, so a 40 pixel drag stays short of it and a 300
        // pixel drag goes beyond.
        QTest::addColumn<int>("pull");
        QTest::addColumn<bool>("refreshing");
        QTest::addColumn<int>("asks");
        QTest::newRow("short pull") << 40 << false << 0;
        QTest::newRow("past the threshold") << 300 << false << 1;
        QTest::newRow("while refreshing") << 300 << true << 0;
    }

    // Drags with real mouse events, so the list's own handling of a pull beyond its top is part of
    // what is tested.
    void pullToRefreshAsksOncePerPull()
    {
        QFETCH(int, pull);
        QFETCH(bool, refreshing);
        QFETCH(int, asks);
        QmlTestHost host;
        QQuickWindow* window = create(host,
                                     "import QtQuick\nimport Quillmoor\n"
                                     "Window { width: 400; height: 600\n"
                                     "  Flickable { id: list; anchors.fill: parent; contentHeight: 2000\n"
                                     "    Rectangle { width: 400; height: 2000; color: \"grey\" } }\n"
                                     "  PullToRefresh { objectName: \"pull\"; flickable: list; threshold: 72\n"
                                     "    anchors.top: list.top; anchors.horizontalCenter: list.horizontalCenter } }\n");
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, testwait::ms(5000)));
        QQuickItem* indicator = itemsNamed(window->contentItem(), QStringLiteral("pull")).value(0);
        QVERIFY(indicator);
        indicator->setProperty("refreshing", refreshing);
        QSignalSpy asked(indicator, SIGNAL(refreshRequested()));

        // A slow drag straight down from the top of the list, in small steps.
        const QPoint start(200, 100);
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        const int steps = 20;
        for (int step = 1; step <= steps; ++step) {
            // Multiplying before dividing keeps the steps even in whole numbers: a pull of 300
            // moves 15 pixels a step and one of 40 moves 2, and step 20 lands exactly on the full
            // distance. The 16 ms delay spreads the moves out like a slow hand.
            QTest::mouseMove(window, start + QPoint(0, pull * step / steps), 16);
        }
        // Checked before the release and for every row: the indicator shows even on a pull too
        // short to ask for anything.
        QVERIFY(indicator->isVisible());
        // Releases where the last move ended, so letting go adds no distance of its own.
        QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(0, pull), 16);
        QCOMPARE(asked.count(), asks);
    }

private:
    // Clicks the item's centre in scene coordinates, which are the window's own. The event goes
    // through normal delivery, so an item lying on top would receive it instead; the window has to
    // be exposed first.
    static void click(QQuickWindow* window, QQuickItem* item)
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }

    // Loads the inline QML as a window. The navigator goes in as an initial property so that
    // bindings such as win.navigator have it from the start. It is left out when null, because the
    // windows loaded without one declare no such property.
    static QQuickWindow* create(QmlTestHost& host, const char* qml, AppNavigator* navigator = nullptr)
    {
        QVariantMap initial;
        if (navigator) {
            initial.insert(QStringLiteral("navigator"), QVariant::fromValue(navigator));
        }
        // The inline text gets a qrc:/ address, the same scheme that the warning pattern in
        // confirmDialogButtons() looks for.
        return host.loadWindow(qml, initial, QUrl(QStringLiteral("qrc:/kit_test.qml")));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included there as well;
// without it the members that Q_OBJECT declares would have no definitions.
QUILLMOOR_TEST_MAIN(TestQmlKit)
#include "test_qml_kit.moc"
