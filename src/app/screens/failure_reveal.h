#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

// Where a pick page scrolls when an action fails: the banner comes into view, the control the
// operator pressed stays in view. A success moves nothing, so the next step is where it was.
namespace failure_reveal {

// A vertical stretch of the page's content (content coordinates).
struct Span {
    double top = 0;
    double bottom = 0;
};

// The scroll position that shows `target` and keeps `keep` (the pressed control, when it is in
// view) in view, moving as little as possible from `contentY`; when both cannot be shown, `keep`
// stays in view as close to `target` as it allows. Without `keep`: the least scroll that shows
// the whole target, or its top when it is taller than the view.
double scrollFor(double contentY, double viewHeight, double contentHeight, Span target, std::optional<Span> keep,
                 double margin);

}  // namespace failure_reveal

// Watches one page: remembers the control last pressed in `flickable`, and when `failure`
// changes to a text, scrolls `flickable` once the layout has placed `target`.
//     FailureReveal { flickable: list; target: banner; failure: pageState.errorMessage }
class FailureReveal : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* flickable READ flickable WRITE setFlickable NOTIFY flickableChanged)
    Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString failure READ failure WRITE setFailure NOTIFY failureChanged)
    Q_PROPERTY(double margin MEMBER _margin NOTIFY marginChanged)
    // The control of the last press inside the flickable (null before any).
    Q_PROPERTY(QQuickItem* pressed READ pressed NOTIFY pressedChanged)

public:
    explicit FailureReveal(QObject* parent = nullptr);

    QQuickItem* flickable() const { return _flickable; }
    void setFlickable(QQuickItem* flickable);
    QQuickItem* target() const { return _target; }
    void setTarget(QQuickItem* target);
    QString failure() const { return _failure; }
    void setFailure(const QString& failure);
    QQuickItem* pressed() const { return _pressed; }

signals:
    void flickableChanged();
    void targetChanged();
    void failureChanged();
    void marginChanged();
    void pressedChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow(QQuickWindow* window);
    void notePress(QPointF scenePoint);
    void reveal();

    QPointer<QQuickItem> _flickable;
    QPointer<QQuickItem> _target;
    QPointer<QQuickItem> _pressed;
    // Where the page stood at the press: scrolled since, the operator works elsewhere.
    double _pressedAtY = 0;
    QPointer<QQuickWindow> _window;
    QString _failure;
    double _margin = 8;
    // After the layout placed the new text: once the next frame is drawn, or, while the window
    // draws none, on the next turn of the event loop.
    QMetaObject::Connection _frame;
    QTimer _afterLayout;
};
