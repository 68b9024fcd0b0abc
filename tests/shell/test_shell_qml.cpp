#include "providers/core/provider_scope.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

void qml_register_types_Quillmoor();

namespace {
// Visual items by object name, in tree order (delegates are not QObject children of the bar).
QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    if (root->objectName() == name) {
        found << root;
    }
    for (QQuickItem* child : root->childItems()) {
        found << itemsNamed(child, name);
    }
    return found;
}
}  // namespace

// The root view loads and is wired to its state: the five tabs of the wide layout show.
class TestShellQml : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qml_register_types_Quillmoor(); }

    void mainShowsTheTabs()
    {
        // Any QML warning (binding error, missing type or font property) fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.load(QUrl(QStringLiteral("qrc:/Quillmoor/main/Main.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QVERIFY(window);
        QVERIFY(!window->isVisible());  // the entry routine shows it once sized

        QStringList labels;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                labels.clear();
                for (QQuickItem* item : itemsNamed(window->contentItem(), QStringLiteral("navLabel"))) {
                    labels << item->property("text").toString();
                }
                return labels.size() == 5;
            }(),
            5000);
        QCOMPARE(labels, (QStringList{"连接", "关节", "姿态", "交互", "应用"}));

        // Icons are glyphs above U+FFFF.
        const QList<QQuickItem*> refreshButtons = itemsNamed(window->contentItem(), QStringLiteral("refreshButton"));
        QCOMPARE(refreshButtons.size(), 1);
        QQuickItem* refresh = refreshButtons.constFirst();
        auto* icon = refresh->property("contentItem").value<QQuickItem*>();
        QVERIFY(icon);
        QCOMPARE(icon->property("text").toString(), QString::fromUcs4(U"\U000F0450", 1));
    }
};

QTEST_MAIN(TestShellQml)
#include "test_shell_qml.moc"
