#include "file_dialogs_plugin.h"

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
    const auto lookFor = [&flatLook](QObject* popup) -> QQuickItem* {
        auto* background = popup->property("background").value<QQuickItem*>();
        // A dialog opened before has its look already.
        if (!background || background->findChild<QObject*>(QStringLiteral("flatLook"), Qt::FindDirectChildrenOnly)) {
            return nullptr;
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
}  // namespace

// Turns the dialog's answer, or its disappearance with the window, into one signal to await.
class DialogWait : public QObject {
    Q_OBJECT
public:
    explicit DialogWait(QObject* dialog)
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
        if (!_finished)
            accepted = true;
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
    bool _finished = false;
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
        result << (filter.name.isEmpty() ? joined : QStringLiteral("%1 (%2)").arg(filter.name, joined));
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
    QQuickWindow* window = dialogParent();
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
    dialog->setProperty("acceptLabel", save ? QStringLiteral("保存") : QString());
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

    DialogWait wait(dialog);
    QMetaObject::invokeMethod(dialog, "open");
    giveSurfacesTheStationLook(*window);
    co_await qCoro(&wait, &DialogWait::finished);
    // The window may be gone by now (its dialog with it): only the dialog itself is consulted.
    if (!owner.dialog || !wait.accepted) {
        co_return std::nullopt;
    }
    const QString path = owner.dialog->property("selectedFile").toUrl().toLocalFile();
    if (path.isEmpty()) {
        co_return std::nullopt;
    }
    *lastFolder = QFileInfo(path).absolutePath();
    co_return path;
}

#include "file_dialogs_plugin.moc"
