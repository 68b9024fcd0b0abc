/*
 * Loads QML into an engine and gives tests its root window and its items by name. Context
 * properties and initial values go in first, then one load, and show() works on the window that
 * load left. A load that does not end with exactly one root object gives null.
 */
#include "qml_test_host.h"

#include "test_wait.h"

#include "main/flat_window_surface.h"
#include "main/software_ripples.h"
#include "support/quick_items.h"

#include <QQmlContext>
#include <QTest>

void qml_register_types_Quillmoor();

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, QSize size)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/Quillmoor/main/Main.qml")));
    const QList<QObject*> roots = engine.rootObjects();
    auto* window = roots.size() == 1 ? qobject_cast<QQuickWindow*>(roots.constFirst()) : nullptr;
    if (window) {
        useFlatWindowSurface(*window);
        hideRipplesUnderSoftware(*window);
    }
    // An invalid size keeps the one the QML sets.
    if (window && size.isValid()) {
        window->resize(size);
    }
    return window;
}

QmlTestHost::QmlTestHost()
{
    // Once per program: the module's types, whichever test loads first.
    static const bool registered = (qml_register_types_Quillmoor(), true);
    Q_UNUSED(registered);
    _engine.addImportPath(QStringLiteral("qrc:/"));
}

void QmlTestHost::setContextProperty(const QString& name, QObject* value)
{
    _engine.rootContext()->setContextProperty(name, value);
}

QQuickWindow* QmlTestHost::loadMain(QSize size)
{
    _window = loadMainWindow(_engine, size);
    return _window;
}

QObject* QmlTestHost::load(const QByteArray& qml, const QVariantMap& properties, const QUrl& url)
{
    // Must come before the load, since the values are applied while the root object is created;
    // required properties depend on that.
    _engine.setInitialProperties(properties);
    _engine.loadData(qml, url);
    const QList<QObject*> roots = _engine.rootObjects();
    // The engine keeps the roots of earlier loads, so a second successful load on the same host
    // finds two and gives null.
    QObject* root = roots.size() == 1 ? roots.constFirst() : nullptr;
    // Null when the root is not a window; load() still returns that root, but show() then fails.
    _window = qobject_cast<QQuickWindow*>(root);
    return root;
}

QQuickWindow* QmlTestHost::loadWindow(const QByteArray& qml, const QVariantMap& properties, const QUrl& url)
{
    load(qml, properties, url);
    return _window;
}

bool QmlTestHost::show()
{
    if (!_window) {
        return false;
    }
    _window->show();
    // Showing a window only requests it, so this waits until it is exposed and gives false on a
    // timeout.
    return QTest::qWaitForWindowExposed(_window, testwait::ms(5000));
}

QList<QQuickItem*> QmlTestHost::items(const QString& name) const
{
    return root() ? itemsNamed(root(), name) : QList<QQuickItem*>();
}

QQuickItem* QmlTestHost::item(const QString& name) const
{
    const QList<QQuickItem*> found = items(name);
    // Two items with the same name give null just as none does, so a test cannot pick one of them
    // by chance.
    return found.size() == 1 ? found.constFirst() : nullptr;
}
