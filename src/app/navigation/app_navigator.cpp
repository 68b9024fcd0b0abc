/*
 * Keeps the pages pushed over the shell and the open dialogs, and tells the UI about each change
 * through signals. State is changed before the signal goes out, so a slot that asks the navigator
 * back sees the new stack or list. A dialog runs from open, which registers its handle and
 * announces it, through the handle's close, to forget, which drops it and schedules its deletion.
 * Coroutines such as confirm and waitForRouteRemoved wait on a local relay object tied to those
 * signals, so they survive the deletion of what they watch.
 */
#include "app_navigator.h"

#include "navigation/progress_model.h"

#include <QCoroSignal>

#include <algorithm>

namespace {
QString lookName(DialogLook look)
{
    switch (look) {
    case DialogLook::shell:
        return QStringLiteral("shell");
    case DialogLook::titled:
        return QStringLiteral("titled");
    case DialogLook::page:
        // Leaves the switch for the return below it, so a value outside the enum also gives
        // "page".
        break;
    }
    return QStringLiteral("page");
}

// Built outside the coroutine: GCC 12 cannot hold these initializer lists in a coroutine frame.
QVariantMap confirmProperties(const ConfirmRequest& request)
{
    return {{QStringLiteral("title"), request.title},
            {QStringLiteral("message"), request.message},
            {QStringLiteral("confirmText"), request.confirmText},
            {QStringLiteral("look"), lookName(request.look)}};
}
}  // namespace

DialogHandle::DialogHandle(QUrl source, QVariantMap properties, QObject* parent, QObject* model,
                           DialogPurpose purpose)
    : QObject(parent), _source(std::move(source)), _properties(std::move(properties)), _model(model), _purpose(purpose)
{
    // Qt deletes children with their parent, so the model goes when the handle goes.
    if (_model) {
        _model->setParent(this);
    }
}

void DialogHandle::close(const QVariant& result)
{
    if (!_open) {
        return;
    }
    // Flag and result are set before the signal: a slot that calls close again returns at once,
    // and one that reads resultValue gets the final answer.
    _open = false;
    _result = result;
    emit finished(result);
}

AppNavigator::~AppNavigator()
{
    // Awaiting flows end with an empty result rather than waiting forever.
    for (const QPointer<DialogHandle>& handle : std::vector(_dialogs)) {
        // Closing a handle runs forget, which erases from _dialogs, hence the loop over a copy. An
        // entry whose handle was deleted along the way reads as null.
        if (handle) {
            handle->close();
        }
    }
}

int AppNavigator::push(const QUrl& page, const QVariantMap& properties)
{
    // Ids count up from 1 and are not reused, so an old id cannot match a later route: after a
    // push (1) and a replace (2), hasRoute(1) is false.
    const int id = _nextRouteId++;
    _routes.push_back({id, page});
    emit routePushed(page, properties);
    emit depthChanged();
    return id;
}

int AppNavigator::replace(const QUrl& page, const QVariantMap& properties)
{
    if (_routes.empty()) {
        return push(page, properties);
    }
    const int id = _nextRouteId++;
    _routes.back() = {id, page};
    // The depth is unchanged, so depthChanged is not emitted; whoever watches for a route to leave
    // must listen to routeReplaced too.
    emit routeReplaced(page, properties);
    return id;
}

void AppNavigator::pop()
{
    if (_routes.empty()) {
        return;
    }
    _routes.pop_back();
    // Sent after the removal, so it carries the depth to end at: with two pushed pages the depth
    // was 3 and the signal says 2.
    emit routesPopped(depth());
    emit depthChanged();
}

bool AppNavigator::hasRoute(int routeId) const
{
    return std::any_of(_routes.begin(), _routes.end(), [routeId](const Route& route) { return route.id == routeId; });
}

void AppNavigator::popToFirst()
{
    // Dialogs sit above every page: close them first, each through its own handle.
    for (const QPointer<DialogHandle>& handle : std::vector(_dialogs)) {
        if (handle) {
            handle->close();
        }
    }
    if (!_routes.empty()) {
        _routes.clear();
        emit routesPopped(depth());
        emit depthChanged();
    }
}

DialogHandle* AppNavigator::openDialog(const QUrl& source, const QVariantMap& properties, QObject* model)
{
    auto* handle = new DialogHandle(source, properties, this, model);
    return open(handle);
}

DialogHandle* AppNavigator::open(DialogHandle* handle)
{
    _dialogs.emplace_back(handle);
    // Connected before the dialog is announced, so a dialog closed from within a dialogOpened slot
    // is still forgotten.
    connect(handle, &DialogHandle::finished, this, [this, handle] { forget(handle); });
    emit dialogOpened(handle);
    emit openDialogCountChanged();
    return handle;
}

QCoro::Task<QVariant> AppNavigator::showDialog(QUrl source, QVariantMap properties, QObject* model)
{
    co_return co_await waitForClose(openDialog(source, properties, model));
}

void AppNavigator::setDialogSource(DialogPurpose purpose, const QUrl& source)
{
    _dialogSources[purpose] = source;
}

QUrl AppNavigator::dialogSource(DialogPurpose purpose) const
{
    const auto found = _dialogSources.find(purpose);
    // A purpose with no installed component gives an empty QUrl, and the lookup adds no entry to
    // the map.
    return found == _dialogSources.end() ? QUrl() : found->second;
}

QCoro::Task<bool> AppNavigator::confirm(ConfirmRequest request)
{
    auto* handle = new DialogHandle(dialogSource(DialogPurpose::confirm), confirmProperties(request), this, nullptr,
                                    DialogPurpose::confirm);
    const QVariant answer = co_await waitForClose(open(handle));
    // A dialog closed without a result gives an invalid QVariant, which converts to false.
    co_return answer.toBool();
}

DialogHandle* AppNavigator::openProgress(ProgressModel* model, DialogLook look)
{
    return open(new DialogHandle(dialogSource(DialogPurpose::progress), {{QStringLiteral("look"), lookName(look)}},
                                 this, model, DialogPurpose::progress));
}

namespace {
// Resumes a waiting flow. The handle itself is no place to wait on: the navigator deletes it
// right after it closes, which can come before the (queued) resumption and drop it.
class CloseRelay : public QObject {
    Q_OBJECT
signals:
    void closed();
};
}  // namespace

QCoro::Task<QVariant> AppNavigator::waitForClose(QPointer<DialogHandle> handle)
{
    if (!handle) {
        co_return QVariant();
    }
    // Covers a dialog that closed before the wait began: its stored result is returned without
    // suspending.
    QVariant result = handle->resultValue();
    if (handle->isOpen()) {
        // Ends when the dialog finishes, or when its handle goes without finishing.
        CloseRelay relay;
        connect(handle.data(), &DialogHandle::finished, &relay, [&relay, &result](const QVariant& value) {
            result = value;
            emit relay.closed();
        });
        // If the handle is deleted while still open, this ends the wait and the result stays the
        // empty one read above.
        connect(handle.data(), &QObject::destroyed, &relay, &CloseRelay::closed);
        co_await qCoro(&relay, &CloseRelay::closed);
    }
    co_return result;
}

void AppNavigator::showSnackBar(const QString& message, int durationMs)
{
    // Drops the previous bar's action, so that pressing a button later cannot run it for this
    // message.
    _snackBarAction = nullptr;
    emit snackBarRequested(message, durationMs);
}

void AppNavigator::showSnackBar(const QString& message, int durationMs, NoticeKind kind,
                                const QString& actionLabel, std::function<void()> action)
{
    _snackBarAction = std::move(action);
    emit snackBarRequested(message, durationMs, kind, actionLabel);
}

void AppNavigator::triggerSnackBarAction()
{
    // Taken out first: the action may show the next snack bar.
    if (std::function<void()> action = std::exchange(_snackBarAction, nullptr)) {
        action();
    }
}

void AppNavigator::forget(DialogHandle* handle)
{
    // Entries whose handle has already been deleted are swept out in the same pass.
    std::erase_if(_dialogs, [handle](const QPointer<DialogHandle>& h) { return h == handle || h.isNull(); });
    // This runs inside the handle's own finished signal, so deleting it directly would destroy the
    // sender while it is still emitting.
    handle->deleteLater();
    emit openDialogCountChanged();
}

QCoro::Task<void> AppNavigator::waitForRouteRemoved(int routeId)
{
    if (!hasRoute(routeId)) {
        co_return;
    }
    // The relay fires once: the navigator may change many times before the (queued) resumption.
    CloseRelay relay;
    bool fired = false;
    const auto fire = [&relay, &fired] {
        if (!fired) {
            fired = true;
            emit relay.closed();
        }
    };
    const auto check = [this, routeId, fire] {
        if (!hasRoute(routeId)) {
            fire();
        }
    };
    // Both signals are needed: push and pop change the depth, while replace removes a route at the
    // same depth.
    connect(this, &AppNavigator::depthChanged, &relay, check);
    connect(this, &AppNavigator::routeReplaced, &relay, check);
    // Uses fire and not check: by the time QObject emits destroyed, the navigator's _routes no
    // longer exists and must not be read.
    connect(this, &QObject::destroyed, &relay, fire);
    co_await qCoro(&relay, &CloseRelay::closed);
}

#include "app_navigator.moc"
