#pragma once

#include "services/notice_kind.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <map>
#include <vector>

class ProgressModel;

// What a standard dialog is for. Flows ask for one by purpose; the UI layer says which component
// shows it (AppNavigator::setDialogSource).
enum class DialogPurpose { other, confirm, progress };

// How a standard dialog looks: a page's dialog, or the shell's darker one.
// titled: the progress note whose headline is its title (see ProgressDialog.qml).
enum class DialogLook { page, shell, titled };

// A yes/no question.
struct ConfirmRequest {
    QString title;
    QString message;
    QString confirmText = QStringLiteral("确认");
    DialogLook look = DialogLook::page;
};

// One open dialog. Whoever opened it closes it through this handle (with a result), never by
// popping whatever is on top.
class DialogHandle : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source CONSTANT)
    Q_PROPERTY(QVariantMap properties READ properties CONSTANT)
    Q_PROPERTY(bool open READ isOpen NOTIFY finished)
    // Live content the dialog binds to while it is open (null when it has none).
    Q_PROPERTY(QObject* model READ model CONSTANT)
public:
    // Takes the model over: it lives exactly as long as the handle.
    DialogHandle(QUrl source, QVariantMap properties, QObject* parent, QObject* model = nullptr,
                 DialogPurpose purpose = DialogPurpose::other);

    QUrl source() const { return _source; }
    DialogPurpose purpose() const { return _purpose; }
    QVariantMap properties() const { return _properties; }
    QObject* model() const { return _model; }
    bool isOpen() const { return _open; }
    QVariant resultValue() const { return _result; }

    // Closes the dialog once; later calls do nothing.
    Q_INVOKABLE void close(const QVariant& result = {});

signals:
    void finished(const QVariant& result);

private:
    QUrl _source;
    QVariantMap _properties;
    QObject* _model = nullptr;
    DialogPurpose _purpose;
    QVariant _result;
    bool _open = true;
};

// The application's one navigator: a stack of pages pushed over the shell (the shell is the
// first route) and the registry of open dialogs. The QML StackView and dialog host follow it.
class AppNavigator : public QObject {
    Q_OBJECT
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)
    Q_PROPERTY(int openDialogCount READ openDialogCount NOTIFY openDialogCountChanged)
public:
    using QObject::QObject;
    ~AppNavigator() override;

    // Routes, counting the shell as the first.
    int depth() const { return 1 + int(_routes.size()); }
    int openDialogCount() const { return int(_dialogs.size()); }

    Q_INVOKABLE int push(const QUrl& page, const QVariantMap& properties = {});
    // Puts `page` in place of the top pushed page (pushes it when only the shell is there).
    Q_INVOKABLE int replace(const QUrl& page, const QVariantMap& properties = {});
    // Pops the top pushed page; the shell itself is never popped.
    Q_INVOKABLE void pop();
    // Closes every open dialog and pops every page above the shell.
    Q_INVOKABLE void popToFirst();
    // Whether the route that push or replace gave this id is still on the stack.
    bool hasRoute(int routeId) const;
    // Waits until that route has left the stack (or the navigator is gone).
    QCoro::Task<void> waitForRouteRemoved(int routeId);

    // The handle belongs to the navigator and is deleted some time after it closed.
    // A `model` is taken over by the handle; the opener keeps a QPointer to update it.
    Q_INVOKABLE DialogHandle* openDialog(const QUrl& source, const QVariantMap& properties = {},
                                         QObject* model = nullptr);
    // Opens a dialog and waits until it is closed by any party; gives its result.
    QCoro::Task<QVariant> showDialog(QUrl source, QVariantMap properties = {}, QObject* model = nullptr);
    // Waits until the dialog is closed by any party; gives its result.
    static QCoro::Task<QVariant> waitForClose(QPointer<DialogHandle> handle);

    // The component that shows the standard dialogs of `purpose`, installed by the UI layer.
    void setDialogSource(DialogPurpose purpose, const QUrl& source);
    QUrl dialogSource(DialogPurpose purpose) const;
    // Asks and waits: true for the confirm button only (not for cancel, dismissal or closing).
    QCoro::Task<bool> confirm(ConfirmRequest request);
    // The modal progress note showing `model`, which the handle takes over; only its opener
    // closes it.
    DialogHandle* openProgress(ProgressModel* model, DialogLook look = DialogLook::page);

    Q_INVOKABLE void showSnackBar(const QString& message, int durationMs = 4000);
    // A snack bar of a notice kind (the theme picks its colour), optionally with one action button that runs `action`.
    void showSnackBar(const QString& message, int durationMs, NoticeKind kind, const QString& actionLabel = {},
                      std::function<void()> action = {});
    // The snack bar's action button.
    Q_INVOKABLE void triggerSnackBarAction();

signals:
    void depthChanged();
    void openDialogCountChanged();
    // For the StackView: push this page / pop down to `depth` routes.
    void routePushed(const QUrl& page, const QVariantMap& properties);
    void routeReplaced(const QUrl& page, const QVariantMap& properties);
    void routesPopped(int depth);
    // For the dialog host.
    void dialogOpened(DialogHandle* handle);
    void snackBarRequested(const QString& message, int durationMs, NoticeKind kind = NoticeKind::plain,
                           const QString& actionLabel = {});

private:
    // Registers a new handle and tells the dialog host.
    DialogHandle* open(DialogHandle* handle);
    void forget(DialogHandle* handle);

    struct Route {
        int id;
        QUrl page;
    };
    std::vector<Route> _routes;
    std::vector<QPointer<DialogHandle>> _dialogs;
    std::map<DialogPurpose, QUrl> _dialogSources;
    int _nextRouteId = 1;
    std::function<void()> _snackBarAction;
};
