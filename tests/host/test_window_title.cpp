#include "plugins/window_control_plugin.h"
#include "support/test_class.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {
// A text property of the window as the window system holds it.
QByteArray windowProperty(QWindow& window, const char* name)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t property = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, xcb_window_t(window.winId()), property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    QByteArray value;
    if (reply) {
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        std::free(reply);
    }
    return value;
}
}  // namespace

// The title the window system shows, on an X server: the station's window has the empty title
// it was given, not the application's name that Qt puts in for an empty one.
class TestWindowTitle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs an X server (run on Xvfb)");
        }
        QCoreApplication::setApplicationName(QStringLiteral("vantor_console"));
    }

    void titleOnTheWindow_data()
    {
        QTest::addColumn<QString>("before");  // the title while the window is shown
        QTest::addColumn<QString>("after");   // set once it is shown; null: not changed
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("empty from the start") << QString() << QString() << QByteArray();
        QTest::newRow("a title") << QStringLiteral("机械臂") << QString() << QByteArray("机械臂");
        QTest::newRow("emptied while shown") << QStringLiteral("机械臂") << QStringLiteral("") << QByteArray();
    }
    void titleOnTheWindow()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QByteArray, shown);
        QWindow window;
        window.resize(320, 200);
        WindowControlPlugin control;
        control.attach(&window);
        control.setTitle(before);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (!after.isNull()) {
            control.setTitle(after);
        }
        QCOMPARE(windowProperty(window, "_NET_WM_NAME"), shown);
        if (shown.isEmpty()) {
            QCOMPARE(windowProperty(window, "WM_NAME"), QByteArray());
        }
    }
};

QUILLMOOR_TEST_MAIN(TestWindowTitle)
#include "test_window_title.moc"
