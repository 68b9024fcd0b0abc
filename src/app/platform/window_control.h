#pragma once

#include <QObject>
#include <QSize>
#include <QString>

class QWindow;

// Desktop window control, supplied by the host.
class WindowControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The window the application shows; the entry routine hands it over once it exists.
    virtual void attach(QWindow* window) = 0;

    virtual void setPreventClose(bool prevent) = 0;
    virtual bool isPreventClose() const = 0;
    virtual void setMinimumSize(QSize size) = 0;
    virtual void setSize(QSize size) = 0;
    virtual void center() = 0;
    virtual void setTitle(const QString& title) = 0;
    // style: "normal" or "hidden"
    virtual void setTitleBarStyle(const QString& style, bool windowButtonVisible) = 0;
    virtual void hide() = 0;
    // Destroys the window; the host quits with it.
    virtual void destroy() = 0;

signals:
    // The user asked to close the window while prevent-close is on.
    void closeRequested();
};
