#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QVariantMap>

// Main.qml into `engine` (which finds the module then), resized to `size` when one is given;
// null when it does not load. The window is not shown: the entry routine shows it once sized.
QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, QSize size = {});

// One QML scene for a test: an engine that finds the module, Main.qml or a document of the
// test's own (whose root is a window) loaded into it, and its items by object name. The state
// cells come from the scope current when it loads (the test's own ProviderScope).
class QmlTestHost {
public:
    QmlTestHost();

    QQmlApplicationEngine& engine() { return _engine; }
    // Before loading: a name the document reads (a navigator, a fixture's object).
    void setContextProperty(const QString& name, QObject* value);

    // Main.qml, resized to `size` when one is given; not shown (the entry routine shows it).
    QQuickWindow* loadMain(QSize size = {});
    // A document of the test's own, created with `properties` as its initial properties; its
    // root object, or null when it does not load.
    QObject* load(const QByteArray& qml, const QVariantMap& properties = {}, const QUrl& url = {});
    // The same for a document whose root is a window.
    QQuickWindow* loadWindow(const QByteArray& qml, const QVariantMap& properties = {}, const QUrl& url = {});
    // Shows the window and waits until it is exposed (popups stay open only in a shown window).
    bool show();

    QQuickWindow* window() const { return _window; }
    QQuickItem* root() const { return _window ? _window->contentItem() : nullptr; }
    // Visual items by object name in tree order; the one item of that name, or null.
    QList<QQuickItem*> items(const QString& name) const;
    QQuickItem* item(const QString& name) const;
    template <typename T>
    T* find() const
    {
        return _window ? _window->findChild<T*>() : nullptr;
    }

private:

    QQmlApplicationEngine _engine;
    QQuickWindow* _window = nullptr;
};
