// Surfaces the Material style raises with a shadow effect stay drawn under Qt Quick's software
// scene graph (no shaders there: an item drawn through such an effect would vanish): flat, and
// with a light edge where the shadow set a popup apart. Under OpenGL (the class's second run,
// on an X server) they keep the style's shadow and get no edge.
#include "support/qml_test_host.h"
#include "support/test_class.h"

#include <algorithm>

#include <QColor>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QQmlProperty>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTest>

namespace {

// One subject on a card in a dark Material window, as the pages set it; `surface` names the
// item the style would raise.
QByteArray lookDocument(const QByteArray& surface, const QByteArray& subject)
{
    return "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\nimport Quillmoor\n"
           "ApplicationWindow {\n"
           "  width: 640; height: 480; visible: true\n"
           "  Material.theme: Material.Dark\n"
           "  Material.background: Theme.background\n"
           "  Material.accent: Theme.primary\n"
           "  color: Theme.card\n"
           "  readonly property color flatEdge: Theme.flatEdge\n"
           "  property Item surface: " + surface + "\n"
           + subject + "\n}\n";
}

int channelDistance(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
}

// Whether the surface shows against what lies beside it: a pixel just inside its left edge, at
// half its height, against one just outside (the card, the dimmed card, or a switch's track).
bool surfaceShows(QQuickWindow* window, QQuickItem* surface)
{
    const QImage image = window->grabWindow();
    const QPointF topLeft = surface->mapToScene(QPointF(0, 0));
    const int y = qRound(topLeft.y() + surface->height() / 2);
    const int inside = qRound(topLeft.x()) + 2;
    const int outside = qRound(topLeft.x()) - 3;
    if (image.isNull() || outside < 0 || !image.rect().contains(inside, y)) {
        return false;
    }
    return channelDistance(image.pixel(inside, y), image.pixel(outside, y)) > 24;
}

QSGRendererInterface::GraphicsApi sceneGraph(QQuickWindow* window)
{
    return window->rendererInterface() ? window->rendererInterface()->graphicsApi()
                                       : QSGRendererInterface::Unknown;
}

}  // namespace

class TestSoftwareLook : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    // The shared pieces whose style draws a shadow: each stays drawn under this program's
    // scene graph, with the look that backend gives it.
    void raisedSurfacesStayDrawn_data()
    {
        QTest::addColumn<QByteArray>("surface");
        QTest::addColumn<QByteArray>("subject");
        // A popup set apart by its shadow gets an edge without it; a control keeps its fill.
        QTest::addColumn<bool>("edged");
        QTest::newRow("raised button") << QByteArray("subject.background")
                                       << QByteArray("PlainButton { id: subject; x: 40; y: 40; text: \"保存\"; "
                                                     "highlighted: true }")
                                       << false;
        QTest::newRow("combo box field") << QByteArray("subject.background")
                                         << QByteArray("PlainComboBox { id: subject; x: 40; y: 40; width: 200; "
                                                       "model: [\"T3\", \"T3S\"] }")
                                         << false;
        QTest::newRow("combo box list") << QByteArray("subject.popup.background")
                                        << QByteArray("PlainComboBox { id: subject; x: 40; y: 40; width: 200; "
                                                      "model: [\"T3\", \"T3S\", \"A\", \"B\", \"C\"]; "
                                                      "Component.onCompleted: popup.open() }")
                                        << true;
        QTest::newRow("switch handle") << QByteArray("subject.indicator.handle")
                                       << QByteArray("PlainSwitch { id: subject; x: 40; y: 40; checked: true; "
                                                     "text: \"循环\" }")
                                       << false;
        QTest::newRow("confirm dialog") << QByteArray("subject.background.item")
                                        << QByteArray("ConfirmDialog { id: subject; title: \"删除\"; "
                                                      "message: \"确认删除？\"; Component.onCompleted: open() }")
                                        << true;
        QTest::newRow("address dialog") << QByteArray("subject.background")
                                        << QByteArray("AddressChoiceDialog { id: subject; title: \"选择地址\"; "
                                                      "addresses: [\"127.0.0.1\"]; Component.onCompleted: open() }")
                                        << true;
    }
    void raisedSurfacesStayDrawn()
    {
        QFETCH(QByteArray, surface);
        QFETCH(QByteArray, subject);
        QFETCH(bool, edged);
        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(lookDocument(surface, subject), {},
                                               QUrl(QStringLiteral("qrc:/software_look_test.qml")));
        QVERIFY(window);
        QVERIFY(host.show());
        QTRY_VERIFY_WITH_TIMEOUT(window->property("surface").value<QQuickItem*>(), 5000);
        auto* item = window->property("surface").value<QQuickItem*>();
        const bool software = sceneGraph(window) == QSGRendererInterface::Software;
        // The backend this run was asked for (software unless OpenGL is named).
        QCOMPARE(software, qgetenv("QUILLMOOR_SCENE_GRAPH") != "opengl");

        // Drawn: once popups have come in and handles have slid to their place.
        QTRY_VERIFY_WITH_TIMEOUT(item->isVisible() && surfaceShows(window, item), 5000);
        // The style's shadow where it can be drawn; none (so no vanishing layer) where not.
        QCOMPARE(QQmlProperty::read(item, QStringLiteral("layer.enabled")).toBool(), !software);
        // A rectangle's pen reads 1 wide and black while unset: the edge is the theme's one.
        const bool edge = QQmlProperty::read(item, QStringLiteral("border.width")).toReal() > 0
                          && QQmlProperty::read(item, QStringLiteral("border.color")).value<QColor>()
                                 == window->property("flatEdge").value<QColor>();
        QCOMPARE(edge, edged && software);
    }

    // The list's entries are names from outside (cameras, trajectory files, clusters): shown as
    // the characters they are, never as markup. Objects and plain arrays alike.
    void comboListShowsPlainText_data()
    {
        QTest::addColumn<QByteArray>("model");
        QTest::newRow("array") << QByteArray("model: [\"<b>x</b>\", \"a\"]");
        QTest::newRow("objects with a text role")
            << QByteArray("textRole: \"name\"; model: [{ name: \"<b>x</b>\" }, { name: \"a\" }]");
        QTest::newRow("list model with a text role")
            << QByteArray("textRole: \"name\"; model: ListModel { ListElement { name: \"<b>x</b>\" } ListElement { name: \"a\" } }");
    }
    void comboListShowsPlainText()
    {
        QFETCH(QByteArray, model);
        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(
            lookDocument("null", "PlainComboBox { objectName: \"combo\"; x: 40; y: 40; width: 200; " + model +
                                     "\n Component.onCompleted: popup.open() }"),
            {}, QUrl(QStringLiteral("qrc:/software_look_combo_test.qml")));
        QVERIFY(window);
        QVERIFY(host.show());
        QList<QQuickItem*> labels;
        QTRY_VERIFY_WITH_TIMEOUT((labels = host.items(QStringLiteral("choiceText"))).size() >= 2, 5000);
        QStringList texts;
        for (QQuickItem* label : labels) {
            QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
            texts << label->property("text").toString();
        }
        QVERIFY2(texts.contains(QStringLiteral("<b>x</b>")) && texts.contains(QStringLiteral("a")), qPrintable(texts.join(u'|')));
    }

    // The views use the style's shadowed controls only in a form that has a flat one: through
    // the kit (whose wrappers carry FlatLook), or with a background of their own. A combo box or
    // switch straight from the style would vanish under the software scene graph.
    void shadowedControlsHaveAFlatForm_data()
    {
        QTest::addColumn<QString>("control");
        // A file declaring the control passes when it holds one of these.
        QTest::addColumn<QStringList>("flatForms");
        const QStringList kitOnly{QStringLiteral("FlatLook {")};
        for (const char* control : {"ComboBox", "Switch", "RoundButton", "DelayButton", "Frame", "Pane", "GroupBox",
                                    "ToolBar", "TabBar", "Drawer"}) {
            QTest::newRow(control) << QString::fromLatin1(control) << kitOnly;
        }
        const QStringList ownSurface{QStringLiteral("FlatLook {"), QStringLiteral("background:")};
        QTest::newRow("Dialog") << QStringLiteral("Dialog") << ownSurface;
        QTest::newRow("Menu") << QStringLiteral("Menu") << ownSurface;
        QTest::newRow("Popup") << QStringLiteral("Popup") << ownSurface;
        QTest::newRow("Button") << QStringLiteral("Button") << (QStringList(ownSurface) << QStringLiteral("flat: true"));
    }
    void shadowedControlsHaveAFlatForm()
    {
        QFETCH(QString, control);
        QFETCH(QStringList, flatForms);
        // An element or an inline component of that type; not a longer name ending in it.
        const QRegularExpression declared(QStringLiteral("(^|[\\s:])%1\\s*\\{").arg(control),
                                          QRegularExpression::MultilineOption);
        QStringList offenders;
        int files = 0;
        QDirIterator it(QStringLiteral(QUILLMOOR_SOURCE_ROOT "/src/app"), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            ++files;
            const bool flat = std::any_of(flatForms.cbegin(), flatForms.cend(),
                                          [&text](const QString& form) { return text.contains(form); });
            if (declared.match(text).hasMatch() && !flat) {
                offenders << it.fileName();
            }
        }
        QVERIFY(files > 50);
        QVERIFY2(offenders.isEmpty(), qPrintable(offenders.join(QStringLiteral(", "))));
    }
};

QUILLMOOR_TEST_MAIN(TestSoftwareLook)
#include "test_software_look.moc"
