// Surfaces the Material style raises with a shadow effect stay drawn under Qt Quick's software
// scene graph (no shaders there: an item drawn through such an effect would vanish): flat, and
// with a light edge where the shadow set a popup apart. Under OpenGL (the class's second run,
// on an X server) they keep the style's shadow and get no edge.
#include "main/software_ripples.h"
#include "support/qml_test_host.h"
#include "support/test_class.h"

#include <algorithm>
#include <functional>

#include <QColor>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QQmlProperty>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QPixmap>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTest>

namespace {

// One subject on a card in a dark Material window, as the pages set it; `surface` names the
// item the style would raise.
QByteArray lookDocument(const QByteArray& surface, const QByteArray& subject, const QByteArray& page = "Theme.card")
{
    return "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\nimport QtQuick.Layouts\nimport Quillmoor\n"
           "ApplicationWindow {\n"
           "  width: 640; height: 480; visible: true\n"
           "  Material.theme: Material.Dark\n"
           "  Material.background: Theme.background\n"
           "  Material.accent: Theme.primary\n"
           "  color: " + page + "\n"
           "  readonly property color flatEdge: Theme.flatEdge\n"
           "  readonly property color dialogBackground: Theme.dialogBackground\n"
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
        QTest::newRow("confirm dialog") << QByteArray("subject.background")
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

    // Every dialog wears one look, the theme's: its panel in the dialog colour with rounded
    // corners, over the same dark veil.
    void dialogsShareOneLook_data()
    {
        QTest::addColumn<QByteArray>("dialog");
        const QByteArray open("; Component.onCompleted: open() }");
        QTest::newRow("confirm, page") << "ConfirmDialog { id: subject; title: \"删除\"; message: \"确认删除？\"" + open;
        QTest::newRow("confirm, shell") << "ConfirmDialog { id: subject; look: \"shell\"; title: \"断开连接\"; "
                                           "message: \"确认断开？\"" + open;
        QTest::newRow("progress, page") << "ProgressDialog { id: subject; headline: \"正在保存\"" + open;
        QTest::newRow("progress, shell") << "ProgressDialog { id: subject; look: \"shell\"; "
                                            "headline: \"正在安全断开连接\"" + open;
        QTest::newRow("address choice") << "AddressChoiceDialog { id: subject; title: \"选择地址\"; "
                                           "addresses: [\"127.0.0.1\", \"127.0.0.2\"]" + open;
        QTest::newRow("save trajectory") << "SaveTrajectoryDialog { id: subject; countText: \"共记录 3 个点\"; "
                                            "proposedName: \"轨迹 1\"" + open;
        QTest::newRow("arm name") << "RobotAliasDialog { id: subject; initialName: \"A\"; serial: \"S1\"" + open;
    }
    void dialogsShareOneLook()
    {
        QFETCH(QByteArray, dialog);
        QmlTestHost host;
        // A white page shows the veil's darkness plainly.
        QQuickWindow* window = host.loadWindow(lookDocument("subject.background", dialog, "\"#FFFFFF\""),
                                               {}, QUrl(QStringLiteral("qrc:/software_look_dialog_test.qml")));
        QVERIFY(window);
        QVERIFY(host.show());
        QTRY_VERIFY_WITH_TIMEOUT(window->property("surface").value<QQuickItem*>(), 5000);
        auto* panel = window->property("surface").value<QQuickItem*>();
        QObject* popup = panel->parent();
        QTRY_VERIFY_WITH_TIMEOUT(popup && popup->property("opened").toBool(), 5000);
        const QColor surfaceColor = QQmlProperty::read(window, QStringLiteral("dialogBackground")).value<QColor>();
        const QImage image = window->grabWindow();
        const QPointF topLeft = panel->mapToScene(QPointF(0, 0));
        const int x = qRound(topLeft.x());
        const int y = qRound(topLeft.y());

        // The panel: the dialog colour inside its edge.
        QVERIFY2(channelDistance(image.pixel(x + 8, y + qRound(panel->height() / 2)), surfaceColor.rgb()) <= 6,
                 qPrintable(QColor(image.pixel(x + 8, y + qRound(panel->height() / 2))).name()));
        // Rounded: the corner of its box is not the panel.
        QVERIFY2(channelDistance(image.pixel(x + 1, y + 1), surfaceColor.rgb()) > 24,
                 qPrintable(QColor(image.pixel(x + 1, y + 1)).name()));
        // The veil: the white page darkened to 45 %.
        const QRgb veiled = image.pixel(4, 4);
        QVERIFY2(channelDistance(veiled, qRgb(115, 115, 115)) <= 9, qPrintable(QColor(veiled).name()));
    }

    // The chosen segment's fill keeps inside the group's rounded outline: the corners of the
    // group's box stay the page's colour, at the first and at the last segment alike.
    void segmentFillKeepsInsideTheOutline_data()
    {
        QTest::addColumn<int>("chosen");
        QTest::newRow("first") << 0;
        QTest::newRow("last") << 2;
    }
    void segmentFillKeepsInsideTheOutline()
    {
        QFETCH(int, chosen);
        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(
            lookDocument("subject", "SegmentedButton { id: subject; x: 40; y: 40; labels: [\"末端\", \"基座\", \"工具\"]; "
                                    "selectedIndices: [" + QByteArray::number(chosen) + "] }"),
            {}, QUrl(QStringLiteral("qrc:/software_look_segment_test.qml")));
        QVERIFY(window);
        QVERIFY(host.show());
        auto* group = window->property("surface").value<QQuickItem*>();
        QVERIFY(group && group->height() > 10);
        QTest::qWait(100);
        const QImage image = window->grabWindow();
        const QRgb page = image.pixel(10, 10);
        const QRectF box = group->mapRectToScene(QRectF(0, 0, group->width(), group->height()));
        const int x = chosen == 0 ? qRound(box.left()) + 2 : qRound(box.right()) - 3;
        for (const int y : {qRound(box.top()) + 2, qRound(box.bottom()) - 3}) {
            QVERIFY2(channelDistance(image.pixel(x, y), page) <= 6,
                     qPrintable(QStringLiteral("%1,%2: %3").arg(x).arg(y).arg(QColor(image.pixel(x, y)).name())));
        }
        // The fill is there, inside.
        const QPoint inside(chosen == 0 ? qRound(box.left() + group->height()) : qRound(box.right() - group->height()),
                            qRound(box.center().y()) - 8);
        QVERIFY(channelDistance(image.pixel(inside), page) > 6);
        // And even: the square inner side is not drawn twice over the rounded outer one.
        QQuickItem* fill = nullptr;
        const std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
            if (item->objectName() == QStringLiteral("segmentFill_%1").arg(chosen)) {
                fill = item;
            }
            for (QQuickItem* child : item->childItems()) {
                find(child);
            }
        };
        find(group);
        QVERIFY(fill);
        const QRectF segment = fill->mapRectToScene(QRectF(0, 0, fill->width(), fill->height()));
        const int y = qRound(segment.top()) + 3;
        // A quarter of the segment from its outer end, and a quarter from its inner side.
        const int outer = qRound(chosen == 0 ? segment.left() + segment.width() / 4 : segment.right() - segment.width() / 4);
        const int inner = qRound(chosen == 0 ? segment.right() - segment.width() / 4 : segment.left() + segment.width() / 4);
        QVERIFY2(channelDistance(image.pixel(outer, y), image.pixel(inner, y)) <= 3,
                 qPrintable(QStringLiteral("%1 against %2").arg(QColor(image.pixel(outer, y)).name(),
                                                                QColor(image.pixel(inner, y)).name())));
    }

    // A control's touch feedback is drawn over the control or not at all: nothing appears in the
    // window's top-left corner, far from every control, while a slider, a button or a combo box
    // is held, or a flat button is only hovered.
    void feedbackStaysOnItsControl_data()
    {
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<bool>("held");
        QTest::newRow("slider held") << QByteArray("Slider { id: subject; x: 200; y: 200; width: 300; value: 0.5 }") << true;
        QTest::newRow("button held") << QByteArray("PlainButton { id: subject; x: 200; y: 200; text: \"发送\" }") << true;
        QTest::newRow("combo box held") << QByteArray("PlainComboBox { id: subject; x: 200; y: 200; width: 240; "
                                                     "model: [\"T3\", \"T3S\"] }")
                                        << true;
        // As on the connection page's quick card. Hover is asked for: the offscreen platform
        // reports no pointer that hovers.
        QTest::newRow("flat button on a card hovered")
            << QByteArray("Rectangle { x: 100; y: 100; width: 400; height: 150; radius: 16; color: Theme.card\n"
                          "  RowLayout { anchors.fill: parent; ColumnLayout { Layout.alignment: Qt.AlignTop\n"
                          "    PlainButton { id: subject; flat: true; text: \"设备配置\"; hoverEnabled: true\n"
                          "                  Material.foreground: Theme.primary }\n"
                          "    TonalButton { text: \"连接\" } } } }")
            << false;
    }
    void feedbackStaysOnItsControl()
    {
        QFETCH(QByteArray, subject);
        QFETCH(bool, held);
        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(lookDocument("subject", subject), {},
                                               QUrl(QStringLiteral("qrc:/software_look_feedback_test.qml")));
        QVERIFY(window);
        // Controls come and go while the window is up (a card appears when an arm is found), so
        // their feedback items have been drawn once before the first input that reaches them.
        QVERIFY(host.show());
        QTest::qWait(100);
        hideRipplesUnderSoftware(*window);
        auto* control = window->property("surface").value<QQuickItem*>();
        QVERIFY(control);
        // What the window shows: the software scene graph repaints only what changed, which a
        // fresh render of the scene would not show.
        const QRect corner(0, 0, 64, 64);
        const auto shown = [window, corner] {
            return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32).copy(corner);
        };
        QTest::qWait(200);
        const QImage before = shown();
        QCOMPARE(before.size(), corner.size());
        const QPoint centre = control->mapToScene(QPointF(control->width() / 2, control->height() / 2)).toPoint();
        // From outside the control onto it, as a pointer comes.
        QTest::mouseMove(window, QPoint(window->width() - 5, window->height() - 5));
        QTest::mouseMove(window, centre - QPoint(2, 0));
        QTest::mouseMove(window, centre);
        if (held) {
            QTest::mousePress(window, Qt::LeftButton, {}, centre);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(control->property("hovered").toBool(), 2000);
        }
        // Long enough for the feedback to fade in.
        QTest::qWait(500);
        const QImage after = shown();
        if (held) {
            QTest::mouseRelease(window, Qt::LeftButton, {}, centre);
        }
        QCOMPARE(after, before);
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
