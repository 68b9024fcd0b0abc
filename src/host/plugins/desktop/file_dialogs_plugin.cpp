#include "file_dialogs_plugin.h"

#include "save_target.h"

#include <QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariantList>

#include <functional>


namespace {
// FileDialog.fileMode and Dialog.result values of QtQuick.Dialogs.
constexpr int openFileMode = 0;
constexpr int saveFileMode = 2;

// The dialog's panel and its type list are drawn by the style with a shadow effect, which Qt
// Quick's software scene graph cannot draw (the panel would vanish and leave its rows and buttons
// over the page): each such surface gets the station's flat look, which under a GPU scene graph
// leaves it as it is. The panel takes the dialogs' colour and corner; its button row draws no
// second surface over it. The dialog's parts exist once it has been opened.
void giveSurfacesTheStationLook(QQuickWindow& window)
{
    QQmlComponent flatLook(qmlEngine(&window));
    flatLook.setData("import QtQuick\nimport Quillmoor\nFlatLook { edged: true\n"
                     "  readonly property color panelColor: Theme.dialogBackground\n"
                     "  readonly property real panelRadius: Theme.dialogRadius }",
                     QUrl());
    // A surface opened before has its look already.
    const auto lookFor = [&flatLook](QObject* popup) -> QQuickItem* {
        auto* background = popup->property("background").value<QQuickItem*>();
        if (!background) {
            return nullptr;
        }
        if (auto* made = background->findChild<QQuickItem*>(QStringLiteral("flatLook"), Qt::FindDirectChildrenOnly)) {
            return made;
        }
        auto* look = qobject_cast<QQuickItem*>(flatLook.create());
        if (!look) {
            qWarning() << "【文件对话框】无法创建平面外观:" << flatLook.errorString();
            return nullptr;
        }
        look->setObjectName(QStringLiteral("flatLook"));
        look->setParent(background);
        look->setParentItem(background);
        look->setProperty("target", QVariant::fromValue(background));
        return look;
    };
    for (QObject* dialog : window.findChildren<QObject*>()) {
        if (!dialog->inherits("QQuickFileDialogImpl")) {
            continue;
        }
        if (QQuickItem* look = lookFor(dialog)) {
            // At every opening: shown again, the dialog takes the style's colour back.
            QQuickItem* panel = look->parentItem();
            panel->setProperty("color", look->property("panelColor"));
            panel->setProperty("radius", look->property("panelRadius"));
        }
        for (QObject* part : dialog->findChildren<QObject*>()) {
            if (part->inherits("QQuickPopup")) {
                lookFor(part);
            } else if (part->inherits("QQuickDialogButtonBox")) {
                if (auto* strip = part->property("background").value<QQuickItem*>()) {
                    strip->setVisible(false);
                }
            }
        }
    }
}

// Deletes the dialog when the request ends, also when the awaiting caller is dropped mid-way.
struct DialogOwner {
    QPointer<QObject> dialog;
    ~DialogOwner()
    {
        if (dialog) {
            dialog->deleteLater();
        }
    }
};

// The implementation QtQuick.Dialogs shows for a dialog just opened: a child of the window,
// apart from the dialog.
QObject* shownImplementation(QQuickWindow& window)
{
    QObject* shown = nullptr;
    for (QObject* part : window.findChildren<QObject*>(Qt::FindDirectChildrenOnly)) {
        if (part->inherits("QQuickFileDialogImpl") && part->property("visible").toBool()) {
            shown = part;
        }
    }
    return shown;
}

// The extensions of the filter chosen in the dialog.
QStringList selectedExtensions(const QObject& dialog, const FileDialogRequest& request)
{
    if (request.filters.isEmpty()) {
        return {};
    }
    const auto* filter = dialog.property("selectedNameFilter").value<QObject*>();
    const int index = filter ? filter->property("index").toInt() : 0;
    return request.filters.value(index >= 0 && index < request.filters.size() ? index : 0).extensions;
}
}  // namespace

// Turns the dialog's answer, or its disappearance with the window, into one signal to await.
class DialogWait : public QObject {
    Q_OBJECT
public:
    // `onAccepted` runs at the answer, before anything else reads or resets the dialog.
    explicit DialogWait(QObject* dialog, std::function<void()> onAccepted = {}) : _onAccepted(std::move(onAccepted))
    {
        connect(dialog, SIGNAL(accepted()), this, SLOT(onAccepted()));
        connect(dialog, SIGNAL(rejected()), this, SLOT(finish()));
        connect(dialog, &QObject::destroyed, this, &DialogWait::finish);
    }

    bool accepted = false;

signals:
    void finished();

private slots:
    void onAccepted()
    {
        if (!_finished) {
            accepted = true;
            if (_onAccepted) {
                _onAccepted();
            }
        }
        finish();
    }

    // The awaiting coroutine resumes through a queued call: an answer followed by the window
    // closing must not resume it a second time.
    void finish()
    {
        if (!_finished) {
            _finished = true;
            emit finished();
        }
    }

private:
    std::function<void()> _onAccepted;
    bool _finished = false;
};

// What the station's question dialog answers: its buttons call close(result); a dismissal
// (Esc, a click outside) or the window going away ends it with none.
class QuestionAnswer : public QObject {
    Q_OBJECT
public:
    QVariant result;

public slots:
    void close(const QVariant& value = {})
    {
        if (!_done) {
            _done = true;
            result = value;
            emit finished();
        }
    }

signals:
    void finished();

private:
    bool _done = false;
};

// 文件名 of a save dialog, made to work as in a native one. Qt 6.4's dialog reads the field
// only when editing ends, and then into a folder-less address that reads as no file, so a typed
// name was dropped; and after a move into another folder 保存 stayed disabled whatever was
// typed. Here the field's text is the answer: 保存 (and Return in the field) accept exactly when
// it holds a name, and the dialog's own reading of it is cut off.
class SaveNameField : public QObject {
    Q_OBJECT
public:
    SaveNameField(QObject* impl, const QString& acceptLabel) : _impl(impl)
    {
        _field = impl->findChild<QQuickItem*>(QStringLiteral("fileNameTextField"));
        for (auto* button : impl->findChildren<QQuickItem*>()) {
            if (button->inherits("QQuickAbstractButton") && button->property("text").toString() == acceptLabel) {
                _accept = button;
            }
        }
        if (!_field || !_accept) {
            qWarning() << "【文件对话框】找不到文件名栏或保存按钮";
            return;
        }
        disconnect(_field, SIGNAL(editingFinished()), nullptr, nullptr);
        connect(_field, SIGNAL(textChanged()), this, SLOT(keepAcceptUsable()));
        connect(_accept, SIGNAL(enabledChanged()), this, SLOT(keepAcceptUsable()));
        connect(_field, SIGNAL(accepted()), this, SLOT(acceptTypedName()));
        // After the dialog's own handling of the click: it accepts a file or enters a folder
        // that was selected in the list, and does nothing when its selection is empty.
        connect(_accept, SIGNAL(clicked()), this, SLOT(acceptTypedName()));
        keepAcceptUsable();
    }

    QString text() const { return _field ? _field->property("text").toString() : QString(); }

    // Puts `text` back as if typed (the field keeps following the list's selection), ready to
    // be corrected.
    void restore(const QString& text)
    {
        if (_field) {
            QMetaObject::invokeMethod(_field, "clear");
            QMetaObject::invokeMethod(_field, "insert", Q_ARG(int, 0), Q_ARG(QString, text));
            _field->forceActiveFocus();
        }
    }

private slots:
    // 保存 follows the field alone: the dialog's own rule (a file selected in the list) knows
    // nothing of typed names.
    void keepAcceptUsable()
    {
        if (_accept && _accept->isEnabled() != hasName()) {
            _accept->setEnabled(hasName());
        }
    }

    void acceptTypedName()
    {
        if (_impl && _impl->property("visible").toBool() && hasName()) {
            QMetaObject::invokeMethod(_impl, "accept");
        }
    }

private:
    bool hasName() const { return !text().trimmed().isEmpty(); }

    QPointer<QObject> _impl;
    QPointer<QQuickItem> _field;
    QPointer<QQuickItem> _accept;
};

QCoro::Task<std::optional<QString>> FileDialogsPlugin::openFile(FileDialogRequest request)
{
    return show(std::move(request), false, _lastFolder);
}

QCoro::Task<std::optional<QString>> FileDialogsPlugin::saveFile(FileDialogRequest request)
{
    return show(std::move(request), true, _lastFolder);
}

QStringList FileDialogsPlugin::nameFilters(const QList<FileDialogFilter>& filters)
{
    QStringList result;
    for (const FileDialogFilter& filter : filters) {
        QStringList patterns;
        for (const QString& extension : filter.extensions) {
            patterns << QStringLiteral("*.") + extension;
        }
        const QString joined = patterns.join(QLatin1Char(' '));
        // The dialog reads a filter's patterns only from between brackets: bare patterns
        // would filter nothing.
        result << (filter.name.isEmpty() ? QStringLiteral("(%1)").arg(joined)
                                         : QStringLiteral("%1 (%2)").arg(filter.name, joined));
    }
    return result;
}

QQuickWindow* FileDialogsPlugin::dialogParent()
{
    // The focused window first; the dialog needs the engine that made the window.
    QList<QWindow*> candidates = QGuiApplication::topLevelWindows();
    candidates.prepend(QGuiApplication::focusWindow());
    for (QWindow* window : candidates) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (quick && quick->isVisible() && qmlEngine(quick)) {
            return quick;
        }
    }
    return nullptr;
}

QCoro::Task<std::optional<QString>> FileDialogsPlugin::show(FileDialogRequest request, bool save,
                                                            std::shared_ptr<QString> lastFolder)
{
    QPointer<QQuickWindow> window = dialogParent();
    if (!window) {
        qWarning() << "【文件对话框】没有可显示对话框的窗口";
        co_return std::nullopt;
    }
    QQmlComponent component(qmlEngine(window));
    component.setData("import QtQuick.Dialogs\nFileDialog {}", QUrl());
    QObject* dialog = component.create();
    if (!dialog) {
        qWarning() << "【文件对话框】无法创建:" << component.errorString();
        co_return std::nullopt;
    }
    const DialogOwner owner{dialog};
    dialog->setObjectName(QStringLiteral("fileDialog"));
    // The window owns it too, so it never outlives the engine that made it.
    dialog->setParent(window);
    dialog->setProperty("parentWindow", QVariant::fromValue<QWindow*>(window));
    dialog->setProperty("fileMode", save ? saveFileMode : openFileMode);
    dialog->setProperty("title", request.title.value_or(QString()));
    // The style labels the accept button "打开" in every mode.
    const QString acceptLabel = save ? QStringLiteral("保存") : QString();
    dialog->setProperty("acceptLabel", acceptLabel);
    dialog->setProperty("nameFilters", nameFilters(request.filters));
    const QString startFolder = request.startFolder ? *request.startFolder
                                : !lastFolder->isEmpty() && QFileInfo(*lastFolder).isDir() ? *lastFolder
                                                                                           : QDir::homePath();
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(startFolder));
    if (save && request.suggestedName) {
        // A name only: whatever folder parts it carries are not the caller's to choose.
        const QString name = QFileInfo(*request.suggestedName).fileName();
        const QString folder = dialog->property("currentFolder").toUrl().toLocalFile();
        dialog->setProperty("selectedFile", QUrl::fromLocalFile(QDir(folder).filePath(name)));
    }

    // A save dialog comes back, as the operator left it, after a name it cannot take.
    std::unique_ptr<SaveNameField> nameField;
    QString typed;
    QString folder;
    for (bool again = false;; again = true) {
        QPointer<QObject> shown;
        DialogWait wait(dialog, [&] {
            typed = nameField ? nameField->text() : QString();
            folder = shown ? shown->property("currentFolder").toUrl().toLocalFile() : QString();
        });
        if (again) {
            dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder));
        }
        QMetaObject::invokeMethod(dialog, "open");
        giveSurfacesTheStationLook(*window);
        shown = shownImplementation(*window);
        if (save && shown && !nameField) {
            nameField = std::make_unique<SaveNameField>(shown, acceptLabel);
        }
        if (again && nameField) {
            nameField->restore(typed);
        }
        co_await qCoro(&wait, &DialogWait::finished);
        // The window may be gone by now (its dialog with it): only the dialog itself is consulted.
        if (!owner.dialog || !wait.accepted) {
            co_return std::nullopt;
        }
        if (!save) {
            const QString path = owner.dialog->property("selectedFile").toUrl().toLocalFile();
            if (path.isEmpty()) {
                co_return std::nullopt;
            }
            *lastFolder = QFileInfo(path).absolutePath();
            co_return path;
        }

        const QString target = save_target::resolve(typed, folder, selectedExtensions(*dialog, request));
        if (target.isEmpty()) {
            continue;
        }
        const save_target::Verdict verdict = save_target::check(target);
        if (verdict.kind == save_target::Verdict::Kind::fresh) {
            *lastFolder = QFileInfo(target).absolutePath();
            co_return target;
        }
        if (!window) {
            co_return std::nullopt;
        }
        // Named, not a temporary of the awaited expression: GCC 12 destroys such temporaries twice.
        QVariantMap question = verdict.kind == save_target::Verdict::Kind::existing
                                   ? replaceQuestion(target)
                                   : refusalNotice(target, verdict.reason);
        QCoro::Task<bool> asking = askInWindow(window, std::move(question));
        const bool replace = co_await std::move(asking);
        if (!owner.dialog || !window) {
            co_return std::nullopt;
        }
        if (replace && verdict.kind == save_target::Verdict::Kind::existing) {
            *lastFolder = QFileInfo(target).absolutePath();
            co_return target;
        }
    }
}

QCoro::Task<bool> FileDialogsPlugin::askInWindow(QPointer<QQuickWindow> window, QVariantMap properties)
{
    QQmlComponent component(qmlEngine(window));
    component.setData("import Quillmoor\nConfirmDialog {}", QUrl());
    QuestionAnswer answer;
    properties.insert(QStringLiteral("handle"), QVariant::fromValue<QObject*>(&answer));
    properties.insert(QStringLiteral("parent"), QVariant::fromValue(window->contentItem()));
    QObject* popup = component.createWithInitialProperties(properties);
    if (!popup) {
        qWarning() << "【文件对话框】无法创建询问框:" << component.errorString();
        co_return false;
    }
    const DialogOwner owner{popup};
    popup->setObjectName(QStringLiteral("fileDialogQuestion"));
    popup->setParent(window->contentItem());
    // A dismissal, or the window going with the question, answers no.
    QObject::connect(popup, SIGNAL(closed()), &answer, SLOT(close()));
    QObject::connect(popup, &QObject::destroyed, &answer, [&answer] { answer.close(); });
    QMetaObject::invokeMethod(popup, "open");
    co_await qCoro(&answer, &QuestionAnswer::finished);
    if (owner.dialog) {
        QMetaObject::invokeMethod(owner.dialog, "close");
    }
    co_return answer.result.toBool();
}

QVariantMap FileDialogsPlugin::replaceQuestion(const QString& path)
{
    return {{QStringLiteral("title"), QStringLiteral("替换文件")},
            {QStringLiteral("message"), QStringLiteral("“%1”已存在，要替换它吗？").arg(QFileInfo(path).fileName())},
            {QStringLiteral("confirmText"), QStringLiteral("替换")}};
}

QVariantMap FileDialogsPlugin::refusalNotice(const QString& path, const QString& reason)
{
    const QVariantMap ok{{QStringLiteral("label"), QStringLiteral("确定")},
                         {QStringLiteral("result"), false},
                         {QStringLiteral("filled"), true},
                         {QStringLiteral("name"), QStringLiteral("confirmAccept")}};
    return {
        {QStringLiteral("title"), QStringLiteral("无法保存")},
        {QStringLiteral("message"), QStringLiteral("无法保存到“%1”：%2").arg(QDir::toNativeSeparators(path), reason)},
        {QStringLiteral("buttons"), QVariantList{ok}}};
}

#include "file_dialogs_plugin.moc"
