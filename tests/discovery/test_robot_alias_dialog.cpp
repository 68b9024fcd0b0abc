/*
 * Checks the alias dialog in two halves. The flow test awaits showRobotAliasDialog() and closes
 * the opened handle itself, so it covers how a close value becomes a result without building the
 * QML. The view test builds the QML on a real window with a handle from the navigator, then checks
 * the layout, edits the field and clicks save. Both meet at the value a DialogHandle is closed
 * with.
 */
#include "navigation/app_navigator.h"
#include "support/dialog_answerer.h"
#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "widgets/robot_alias_dialog.h"
#include "support/test_class.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

class TestRobotAliasDialog : public QObject {
    Q_OBJECT
private slots:
    void flowGivesTheResult_data()
    {
        QTest::addColumn<QVariant>("closeWith");
        QTest::addColumn<QString>("expected");  // null: none
        QTest::newRow("save trims") << QVariant(QStringLiteral("  左臂 ")) << "左臂";
        // A QVariant holding a null QString is still a valid variant, unlike the empty QVariant()
        // of the cancel row. It therefore counts as an answer, the empty name, and not as a
        // cancel.
        QTest::newRow("restore default") << QVariant(QString()) << "";
        QTest::newRow("cancel") << QVariant() << QString();
    }
    void flowGivesTheResult()
    {
        QFETCH(QVariant, closeWith);
        QFETCH(QString, expected);
        AppNavigator navigator;
        DialogAnswerer dialogs(navigator);
        // The outer optional says whether the flow has finished, the inner one whether the dialog
        // gave a name. Cancel ends as an outer value holding an empty inner one.
        std::optional<std::optional<QString>> result;
        auto flow = [&]() -> QCoro::Task<void> {
            result = co_await showRobotAliasDialog(navigator, QStringLiteral("旧名"), QStringLiteral("旧名"),
                                                   QStringLiteral("SN1"));
        };
        // A QCoro task starts running at once, up to its first suspension, so the dialog is
        // already open on the next line.
        auto task = flow();
        QPointer<DialogHandle> opened = dialogs.last();
        QVERIFY(opened);
        QCOMPARE(opened->source(), QUrl(QStringLiteral("qrc:/Quillmoor/widgets/RobotAliasDialog.qml")));
        QCOMPARE(opened->properties().value("serial").toString(), QStringLiteral("SN1"));
        opened->close(closeWith);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 5000);
        QCOMPARE(result->has_value(), !expected.isNull());
        if (*result) {
            QCOMPARE(**result, expected);
        }
    }
    void viewButtons_data()
    {
        QTest::addColumn<QString>("initialName");
        QTest::addColumn<bool>("restoreShown");
        QTest::newRow("named") << "左臂" << true;
        // Two spaces count as no name, so there is nothing to restore and the button stays hidden.
        QTest::newRow("blank name") << "  " << false;
    }
    void viewButtons()
    {
        QFETCH(QString, initialName);
        QFETCH(bool, restoreShown);
        // Set before anything loads, so that a QML warning naming a qrc:/ file, such as a failed
        // binding, fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        QmlTestHost host;
        QQuickWindow* window =
            host.loadWindow("import QtQuick\nimport QtQuick.Controls\nApplicationWindow { width: 800; height: 600 }");
        QVERIFY(window);

        AppNavigator navigator;
        DialogHandle* handle = navigator.openDialog(QUrl(QStringLiteral("qrc:/Quillmoor/widgets/RobotAliasDialog.qml")),
                                                    {{"initialName", initialName}, {"currentDisplayName", "<b>x</b>"},
                                                     {"serial", "SN1"}});
        QQmlComponent component(&host.engine(), handle->source());
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // Declared after the host, navigator and component, so it is destroyed before them. The
        // parent property places the popup in the window's content item.
        std::unique_ptr<QObject> dialog(component.createWithInitialProperties(
            {{"handle", QVariant::fromValue(handle)},
             {"initialName", initialName},
             {"currentDisplayName", "<b>x</b>"},
             {"serial", "SN1"},
             {"parent", QVariant::fromValue(window->contentItem())}}));
        QVERIFY(dialog);
        QMetaObject::invokeMethod(dialog.get(), "open");
        auto* restore = dialog->findChild<QQuickItem*>(QStringLiteral("aliasRestore"));
        auto* save = dialog->findChild<QQuickItem*>(QStringLiteral("aliasSave"));
        auto* field = dialog->findChild<QQuickItem*>(QStringLiteral("aliasField"));
        QVERIFY(restore && save && field);
        // isVisible() also depends on the ancestors, so the true case holds only once the dialog
        // has been opened.
        QCOMPARE(restore->isVisible(), restoreShown);
        QCOMPARE(field->property("maximumLength").toInt(), 24);
        // The field is labelled "名称" and carries its line under it.
        auto* label = dialog->findChild<QQuickItem*>(QStringLiteral("aliasFieldLabel"));
        auto* helper = dialog->findChild<QQuickItem*>(QStringLiteral("aliasHelper"));
        QVERIFY(label && helper);
        QCOMPARE(label->property("text").toString(), QStringLiteral("名称"));
        QCOMPARE(helper->property("text").toString(), QStringLiteral("保存后会同步到机械臂；留空保存可恢复默认名称"));
        // Maps to scene coordinates, since items with different parents can't be compared by their
        // own y.
        auto box = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        // Layouts may place their items a little later, hence the retry; the check after it relies
        // on that having settled.
        QTRY_VERIFY(box(label).bottom() <= box(field).top());
        QVERIFY(box(field).bottom() <= box(helper).top());
        // The current name was passed as "<b>x</b>", so a text item that interprets markup would
        // matter here.
        VERIFY_ONLY_PLAIN_TEXT(window->contentItem());
        // "保存" is the theme's raised button (desktop: radius 12, padding 24 across, 14 up and down).
        QCOMPARE(save->property("background").value<QQuickItem*>()->property("radius").toDouble(), 12.0);
        QCOMPARE(save->property("leftPadding").toDouble(), 24.0);
        QCOMPARE(save->property("topPadding").toDouble(), 14.0);

        // The spy has to exist before the click, because it records only signals emitted after its
        // creation.
        QSignalSpy finished(handle, &DialogHandle::finished);
        field->setProperty("text", QStringLiteral("  新名字  "));
        QMetaObject::invokeMethod(save, "clicked");
        QCOMPARE(finished.size(), 1);
        // The signal's first argument is the close value; "  新名字  " typed in the field must come
        // out as "新名字".
        QCOMPARE(robotAliasDialogResult(finished.first().first()), std::optional<QString>("新名字"));
    }
};

QUILLMOOR_TEST_MAIN(TestRobotAliasDialog)
#include "test_robot_alias_dialog.moc"
