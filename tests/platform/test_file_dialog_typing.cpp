/*
 * Drives the save and open dialogs of FileDialogsPlugin with synthetic keys and clicks in a shown
 * window. A test starts a request, keeps its task pending, waits for the dialog, acts on it
 * through the helpers that look up its fields, rows and buttons, and last runs the task to compare
 * the answered path. init() builds two temporary folders, the window and the plugin that the tests
 * share through members, and cleanup() takes them down. Helpers return null when they find
 * nothing, so tests check a pointer before relying on it.
 */
#include "file_dialogs_plugin.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "support/real_input.h"
#include "support/run_task.h"
#include "support/test_class.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
// The rows that type a name without an extension expect "arm", the first one listed here. A change
// to the order or the content of this list also touches the expected names and
// openListsOnlyTheFilter.
const FileDialogFilter blockPrograms{QStringLiteral("积木程序"), {"arm", "json"}};
// editedProposedNameSaves steps back over ".arm" with four Left keys, so an extension of another
// length needs another count there.
const QString proposedName = QStringLiteral("新程序.arm");

// True only when the file opened and took all the bytes. WriteOnly empties a file that already
// exists.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing or unreadable file gives the same empty array as an empty one, so a comparison with
// "old" also fails when the file is gone.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Types `text` into the focused item key by key, as a keyboard (or an input method) would.
void typeText(QWindow* window, const QString& text)
{
    // Goes by UTF-16 unit, so a character outside the basic plane would arrive as two events. The
    // names used here have none.
    for (const QChar c : text) {
        // Qt's key codes for printable ASCII equal the upper-case character: 'a' becomes 0x41,
        // Qt::Key_A. A Chinese character has no key, so it goes out as Key_unknown and only the
        // event's text carries it, much as an input method delivers it.
        const bool ascii = c.unicode() > 0x20 && c.unicode() < 0x7F;
        const auto key = ascii ? Qt::Key(c.toUpper().unicode()) : c == u' ' ? Qt::Key_Space : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, window, key, QString(c), Qt::NoModifier);
    }
}

// "opened" turns true only when the enter transition has ended, later than "visible", so clicks
// don't land on a panel still moving. Null counts as closed.
bool isPopupOpen(const QObject* popup)
{
    return popup && popup->property("opened").toBool();
}
}  // namespace

// The host's file dialogs as an operator uses them: typing into 文件名, clicking and
// double-clicking in the list, answering the questions that come up, in a shown window.
class TestFileDialogTyping : public QObject {
    Q_OBJECT

    std::unique_ptr<QmlTestHost> _host;
    // The test deletes the window itself in cleanup(). QPointer turns null if the window goes
    // earlier, which keeps that delete harmless.
    QPointer<QQuickWindow> _window;
    std::unique_ptr<QTemporaryDir> _dir;
    // Lies outside the start folder, for the row that types an absolute path.
    std::unique_ptr<QTemporaryDir> _otherDir;
    std::unique_ptr<FileDialogsPlugin> _plugin;

    QString base() const { return _dir->path(); }

    // The dialog's shown implementation once it is open.
    QObject* openDialog()
    {
        // Waits for the popup to be fully open, so tests also call this after a question or notice
        // to see the dialog come back. Null means it did not open in time.
        QObject* found = nullptr;
        (void)testwait::until(
            [&] {
                // Cleared on each poll, so that a match from an earlier round is not returned
                // after its popup has closed.
                found = nullptr;
                for (QObject* object : _window->findChildren<QObject*>()) {
                    // The class is private to Qt Quick Dialogs. Asking by its name avoids private
                    // headers.
                    if (object->inherits("QQuickFileDialogImpl") && isPopupOpen(object)) {
                        found = object;
                    }
                }
                return found != nullptr;
            },
            10000);
        return found;
    }

    // Found by the object name that Qt's dialog gives the field, null when there is no such child.
    QQuickItem* nameField(QObject* dialog)
    {
        return dialog->findChild<QQuickItem*>(QStringLiteral("fileNameTextField"));
    }

    // The accept button ("保存" or the open dialog's own), the one of the box that is not "Cancel".
    QQuickItem* acceptButton(QObject* dialog)
    {
        for (auto* button : dialog->findChildren<QQuickItem*>()) {
            if (button->inherits("QQuickAbstractButton") && button->isVisible()) {
                QObject* box = button->parent();
                // Climbs the QObject parents. A button outside the button box, such as one in the
                // folder bar, reaches null here and is passed over.
                while (box && !box->inherits("QQuickDialogButtonBox")) {
                    box = box->parent();
                }
                const QString text = button->property("text").toString();
                // The cancel button may carry Qt's English text or a translated one, so both are
                // ruled out.
                if (box && text != QLatin1String("Cancel") && text != QLatin1String("取消")) {
                    return button;
                }
            }
        }
        return nullptr;
    }

    // The list's row showing `name`, once the folder has been read.
    QQuickItem* listRow(QObject* dialog, const QString& name)
    {
        // Polls because the folder is read in the background and rows appear some time after the
        // dialog opens. Null after the wait means no visible row has that name.
        QQuickItem* row = nullptr;
        (void)testwait::until(
            [&] {
                row = nullptr;
                for (QQuickItem* candidate : listRows(dialog)) {
                    if (candidate->property("fileName").toString() == name) {
                        row = candidate;
                    }
                }
                return row != nullptr;
            },
            10000);
        return row;
    }

    // Sees only rows the list view has created. It makes delegates for the visible part and a
    // margin around it, so a folder with many files would not be reported in full.
    QList<QQuickItem*> listRows(QObject* dialog)
    {
        QList<QQuickItem*> rows;
        auto* list = dialog->findChild<QQuickItem*>(QStringLiteral("fileDialogListView"));
        if (!list) {
            return rows;
        }
        auto* content = list->property("contentItem").value<QQuickItem*>();
        for (QQuickItem* item : content ? content->childItems() : QList<QQuickItem*>{}) {
            // The content item can hold other children than rows, such as a highlight, and hidden
            // delegates. The name prefix and the visibility check leave both out.
            if (item->objectName().startsWith(QLatin1String("fileDialogDelegate")) && item->isVisible()) {
                rows << item;
            }
        }
        return rows;
    }

    QStringList listedNames(QObject* dialog)
    {
        QStringList names;
        for (QQuickItem* row : listRows(dialog)) {
            names << row->property("fileName").toString();
        }
        // Sorted by character code, not by locale, so Chinese names follow the Latin ones: "sub"
        // comes before "已有.arm". Expected lists must be written in that order.
        names.sort();
        return names;
    }

    // Replaces what 文件名 holds by typing, as a person would: click, select all, type. The
    // caller stops when this failed.
    void typeName(QObject* dialog, const QString& text)
    {
        // QVERIFY and its kin return from this function only. The calling test would run on, which
        // is why callers look at QTest::currentTestFailed() afterwards.
        QQuickItem* field = nameField(dialog);
        QVERIFY(field);
        QVERIFY(field->isVisible());
        realinput::click(_window, field);
        // Key events go to whichever item has focus, so typing before the field has it would be
        // lost or land elsewhere.
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), 10000);
        QTest::keyClick(_window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(_window, Qt::Key_Backspace);
        // Checked while the field is empty: without a name the accept button must be disabled.
        QVERIFY2(!acceptButton(dialog)->isEnabled(), "保存 usable without a name");
        typeText(_window, text);
        QCOMPARE(field->property("text").toString(), text);
    }

    // The station's question or notice over the dialog, once open. The default wait detects a
    // failure and is scaled; a shorter one given is a quiet spell.
    QObject* stationDialog(int waitMs = testwait::ms(10000))
    {
        // Questions and refusal notices share one object name, so this finds either. Callers tell
        // them apart by the title.
        QObject* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                found = nullptr;
                for (QObject* object : _window->findChildren<QObject*>()) {
                    if (object->objectName() == QLatin1String("fileDialogQuestion") && isPopupOpen(object)) {
                        found = object;
                    }
                }
                return found != nullptr;
            },
            waitMs);
        return found;
    }

    // Null unless exactly one item in the footer has the name, so a doubled button fails the test
    // instead of being clicked at random.
    QQuickItem* stationButton(QObject* popup, const QString& name)
    {
        auto* footer = popup->property("footer").value<QQuickItem*>();
        const QList<QQuickItem*> found = footer ? itemsNamed(footer, name) : QList<QQuickItem*>{};
        return found.size() == 1 ? found.first() : nullptr;
    }

    // A QCoro task starts running when it is created, so the dialog comes up while the caller
    // still holds the pending task. The caller must keep it and pass it to runTask for the answer.
    QCoro::Task<std::optional<QString>> startSave()
    {
        const FileDialogRequest request{QStringLiteral("保存程序"), {blockPrograms}, base(), proposedName};
        return _plugin->saveFile(request);
    }

    // Turns a row's path into the full one: "sub/inner.arm" is placed under the start folder,
    // while "{other}/abs.arm" becomes absolute and stays as it is.
    QString expand(QString path) const
    {
        path.replace(QLatin1String("{other}"), _otherDir->path());
        return QDir::isAbsolutePath(path) ? path : QDir(base()).filePath(path);
    }

private slots:
    // The style must be chosen before any QML that imports Controls is loaded, hence here and not
    // in init().
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    // Runs before every test and every data row, so each starts with an untouched folder holding
    // "sub" and "已有.arm".
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _otherDir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid() && _otherDir->isValid());
        QVERIFY(QDir(base()).mkdir(QStringLiteral("sub")));
        QVERIFY(writeFile(QDir(base()).filePath(QStringLiteral("已有.arm")), "old"));
        _host = std::make_unique<QmlTestHost>();
        // The station's window: the dialogs take its dark theme.
        _window = _host->loadWindow("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\n"
                                    "import Quillmoor\nApplicationWindow { width: 1200; height: 800\n"
                                    "  color: Theme.background; Material.theme: Material.Dark\n"
                                    "  Material.accent: Theme.primary; Material.background: Theme.background }");
        QVERIFY(_window);
        QVERIFY(_host->show());
        _plugin = std::make_unique<FileDialogsPlugin>();
    }

    // Reverse order of init(): the plugin goes before the window its dialogs stand in, the window
    // before the host that loaded it, and the folders last.
    void cleanup()
    {
        _plugin.reset();
        delete _window;
        _host.reset();
        _otherDir.reset();
        _dir.reset();
    }

    void typedNameSavesThere_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        // A default QSize is -1×-1 and so invalid, which the test takes as leaving the window's
        // size alone.
        QTest::addColumn<QSize>("window");  // none: 1200×800
        QTest::newRow("plain new name") << "other.arm" << "other.arm" << QSize();
        QTest::newRow("plain new name, 1024×700") << "other.arm" << "other.arm" << QSize(1024, 700);
        QTest::newRow("without extension") << "other" << "other.arm" << QSize();
        QTest::newRow("the other extension of the filter") << "other.json" << "other.json" << QSize();
        // The text after the last dot, "2", is not an extension of the filter, so ".arm" is added
        // and nothing is cut off.
        QTest::newRow("a dot inside the name") << "抓取 v1.2" << "抓取 v1.2.arm" << QSize();
        QTest::newRow("into a folder below") << "sub/inner" << "sub/inner.arm" << QSize();
        // Qt Test calls the data function before init(), when the folder does not exist yet. The
        // placeholder is filled in by the test itself.
        QTest::newRow("absolute path elsewhere") << "{other}/abs.arm" << "{other}/abs.arm" << QSize();
    }
    // What is typed into 文件名 is where the file goes, relative to the shown folder or absolute,
    // with the filter's extension added to a name that has none of its extensions.
    void typedNameSavesThere()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QFETCH(QSize, window);
        if (window.isValid()) {
            _window->resize(window);
        }
        QCoro::Task<std::optional<QString>> pending = startSave();
        QObject* dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(nameField(dialog)->property("text").toString(), proposedName);
        typeName(dialog, typed.replace(QLatin1String("{other}"), _otherDir->path()));
        if (QTest::currentTestFailed()) {
            return;
        }
        QQuickItem* accept = acceptButton(dialog);
        QVERIFY(accept);
        QCOMPARE(accept->property("text").toString(), QStringLiteral("保存"));
        QVERIFY(accept->isEnabled());
        realinput::click(_window, accept);
        QTRY_VERIFY_WITH_TIMEOUT(!isPopupOpen(dialog), 10000);
        QCOMPARE(runTask(std::move(pending), 10000).value_or(QStringLiteral("<none>")), expand(expected));
    }

    // An edit of the proposed name (the cursor moved in front of its extension) is what is saved.
    void editedProposedNameSaves()
    {
        QCoro::Task<std::optional<QString>> pending = startSave();
        QObject* dialog = openDialog();
        QVERIFY(dialog);
        realinput::click(_window, nameField(dialog));
        // The click leaves the cursor wherever it hit. End gives a known start, and four steps
        // left put it before ".arm", so "2" makes "新程序2.arm".
        QTest::keyClick(_window, Qt::Key_End);
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(_window, Qt::Key_Left);
        }
        typeText(_window, QStringLiteral("2"));
        // Accepts from the keyboard, without the button.
        QTest::keyClick(_window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!isPopupOpen(dialog), 10000);
        QCOMPARE(runTask(std::move(pending), 10000).value_or(QStringLiteral("<none>")),
                 expand(QStringLiteral("新程序2.arm")));
    }

    void nameTypedAfterMovingIntoAFolder_data()
    {
        QTest::addColumn<bool>("byDoubleClick");
        QTest::newRow("double-clicked") << true;
        QTest::newRow("selected, then 保存") << false;
    }
    // After going into another folder 文件名 takes a name and 保存 saves it in that folder.
    void nameTypedAfterMovingIntoAFolder()
    {
        QFETCH(bool, byDoubleClick);
        QCoro::Task<std::optional<QString>> pending = startSave();
        QObject* dialog = openDialog();
        QVERIFY(dialog);
        QQuickItem* sub = listRow(dialog, QStringLiteral("sub"));
        QVERIFY(sub);
        if (byDoubleClick) {
            QTest::mouseDClick(_window, Qt::LeftButton, {}, realinput::centreInWindow(sub));
        } else {
            // With a folder selected, the accept button must enter it instead of ending the
            // dialog.
            realinput::click(_window, sub);
            realinput::click(_window, acceptButton(dialog));
        }
        // Typing waits until the folder has changed, since a relative name is resolved against the
        // folder shown.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->property("currentFolder").toUrl(),
                                  QUrl::fromLocalFile(QDir(base()).filePath(QStringLiteral("sub"))), 10000);
        QVERIFY(isPopupOpen(dialog));
        // Passing takes the full second, as only the end of the wait shows that no question came
        // up.
        QVERIFY(!stationDialog(1000));
        typeName(dialog, QStringLiteral("inner"));
        if (QTest::currentTestFailed()) {
            return;
        }
        QQuickItem* accept = acceptButton(dialog);
        QVERIFY(accept);
        QTRY_VERIFY_WITH_TIMEOUT(accept->isEnabled(), 10000);
        realinput::click(_window, accept);
        QTRY_VERIFY_WITH_TIMEOUT(!isPopupOpen(dialog), 10000);
        QCOMPARE(runTask(std::move(pending), 10000).value_or(QStringLiteral("<none>")),
                 expand(QStringLiteral("sub/inner.arm")));
    }

    void existingFileIsAskedAbout_data()
    {
        QTest::addColumn<QString>("how");  // "typed", "clicked" or "double-clicked"
        QTest::newRow("typed") << "typed";
        QTest::newRow("clicked in the list") << "clicked";
        QTest::newRow("double-clicked in the list") << "double-clicked";
    }
    // Replacing a file is asked first: 取消 goes back to the dialog with the file untouched,
    // 替换 ends the dialog with that file.
    void existingFileIsAskedAbout()
    {
        QFETCH(QString, how);
        const QString existing = expand(QStringLiteral("已有.arm"));
        QCoro::Task<std::optional<QString>> pending = startSave();
        QObject* dialog = openDialog();
        QVERIFY(dialog);
        QQuickItem* accept = acceptButton(dialog);
        QVERIFY(accept);
        // Captures by reference, so the second call uses the dialog and button looked up again
        // after 取消. A failed check leaves only the lambda, before the accepting click. The check
        // for the question after each call then ends the test.
        const auto choose = [&] {
            if (how == QLatin1String("typed")) {
                // Typed without its extension, yet the question must name "已有.arm": the look for
                // an existing file has to come after the extension is added.
                typeName(dialog, QStringLiteral("已有"));
                if (QTest::currentTestFailed()) {
                    return;
                }
                realinput::click(_window, accept);
                return;
            }
            QQuickItem* row = listRow(dialog, QStringLiteral("已有.arm"));
            QVERIFY(row);
            if (how == QLatin1String("clicked")) {
                realinput::click(_window, row);
                // The list passes the clicked name on to the field. Accepting sooner could still
                // use the proposed name.
                QTRY_COMPARE_WITH_TIMEOUT(nameField(dialog)->property("text").toString(), QStringLiteral("已有.arm"),
                                          10000);
                realinput::click(_window, accept);
            } else {
                QTest::mouseDClick(_window, Qt::LeftButton, {}, realinput::centreInWindow(row));
            }
        };

        choose();
        QObject* question = stationDialog();
        QVERIFY2(question, "no question before replacing");
        QCOMPARE(question->property("title").toString(), QStringLiteral("替换文件"));
        QCOMPARE(question->property("message").toString(), QStringLiteral("“已有.arm”已存在，要替换它吗？"));
        QQuickItem* cancel = stationButton(question, QStringLiteral("confirmCancel"));
        QVERIFY(cancel);
        realinput::click(_window, cancel);
        dialog = openDialog();
        QVERIFY2(dialog, "the dialog did not come back after 取消");
        QCOMPARE(contents(existing), QByteArray("old"));

        accept = acceptButton(dialog);
        QVERIFY(accept);
        choose();
        question = stationDialog();
        QVERIFY(question);
        QQuickItem* replace = stationButton(question, QStringLiteral("confirmAccept"));
        QVERIFY(replace);
        QCOMPARE(replace->property("text").toString(), QStringLiteral("替换"));
        realinput::click(_window, replace);
        // The answer is just the path. The test expects no write from the dialog and does not look
        // at the content again.
        QCOMPARE(runTask(std::move(pending), 10000).value_or(QStringLiteral("<none>")), existing);
    }

    void unwritableNameIsRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such folder") << "missing/x.arm"
                                        << "文件夹不存在";
        // /sys is the kernel's own file system, where a program cannot create files, so no folder
        // with reduced rights has to be prepared.
        QTest::newRow("no permission") << "/sys/x.arm"
                                       << "没有在该文件夹中写入的权限";
        QTest::newRow("a folder") << "folder.arm"
                                  << "这是一个文件夹";
        // "sub.arm" would be a free name, but the row expects the folder notice: "sub" as typed
        // counts before an extension is added.
        QTest::newRow("a folder named without extension") << "sub"
                                                          << "这是一个文件夹";
        QTest::newRow("a FIFO") << "fifo.arm"
                                << "不是普通文件";
        // The link leads to the regular file "已有.arm". Following it would bring up the question
        // about replacing, so the link itself has to be recognised.
        QTest::newRow("a symbolic link") << "link.arm"
                                         << "目标是符号链接，不会写入";
    }
    // A name that cannot be written gets the reason in Chinese, and the dialog comes back with
    // the name as typed, to be corrected or cancelled.
    void unwritableNameIsRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, reason);
        QVERIFY(QDir(base()).mkdir(QStringLiteral("folder.arm")));
        // mkfifo takes a native path, hence encodeName, and returns 0 on success. The folder, FIFO
        // and link are made for every row, whichever one it types.
        QCOMPARE(::mkfifo(QFile::encodeName(expand(QStringLiteral("fifo.arm"))).constData(), 0600), 0);
        QVERIFY(QFile::link(expand(QStringLiteral("已有.arm")), expand(QStringLiteral("link.arm"))));

        QCoro::Task<std::optional<QString>> pending = startSave();
        QObject* dialog = openDialog();
        QVERIFY(dialog);
        typeName(dialog, typed);
        if (QTest::currentTestFailed()) {
            return;
        }
        realinput::click(_window, acceptButton(dialog));
        QObject* notice = stationDialog();
        QVERIFY2(notice, "no reason shown");
        QCOMPARE(notice->property("title").toString(), QStringLiteral("无法保存"));
        const QString message = notice->property("message").toString();
        // Looks for the reason within the message, which may say more around it. The whole message
        // is printed on failure.
        QVERIFY2(message.contains(reason), qPrintable(message));
        QQuickItem* ok = stationButton(notice, QStringLiteral("confirmAccept"));
        QVERIFY(ok);
        QCOMPARE(ok->property("text").toString(), QStringLiteral("确定"));
        realinput::click(_window, ok);

        dialog = openDialog();
        QVERIFY2(dialog, "the dialog did not come back");
        // The field must hold the name as typed, "sub" and not "sub.arm".
        QCOMPARE(nameField(dialog)->property("text").toString(), typed);
        // With its own panel again, not the page's colour.
        auto* panel = dialog->property("background").value<QQuickItem*>();
        QVERIFY(panel);
        QCOMPARE(panel->property("color").value<QColor>(), QColor(0x1E, 0x29, 0x3B));
        QTest::keyClick(_window, Qt::Key_Escape);
        QCOMPARE(runTask(std::move(pending), 10000), std::nullopt);
        // In the link row, a write through the link would show up here.
        QCOMPARE(contents(expand(QStringLiteral("已有.arm"))), QByteArray("old"));
    }

    void openListsOnlyTheFilter_data()
    {
        QTest::addColumn<QString>("filterName");
        QTest::addColumn<QStringList>("extensions");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("pick");
        QTest::newRow("named") << blockPrograms.name << blockPrograms.extensions
                               << QStringList{"a.arm", "b.json", "sub", "已有.arm"} << "b.json";
        QTest::newRow("patterns only") << QString() << QStringList{"ply", "pcd"} << QStringList{"m.ply", "n.pcd", "sub"}
                                       << "n.pcd";
    }
    // The open dialog lists the filter's files and every folder; a file clicked and opened is
    // the answer.
    void openListsOnlyTheFilter()
    {
        QFETCH(QString, filterName);
        QFETCH(QStringList, extensions);
        QFETCH(QStringList, listed);
        QFETCH(QString, pick);
        // Together these cover both rows' filters, plus "c.txt" and "o.stl", which neither may
        // list. The folder "sub" and "已有.arm" come from init().
        for (const char* name : {"a.arm", "b.json", "c.txt", "m.ply", "n.pcd", "o.stl"}) {
            QVERIFY(writeFile(expand(QString::fromLatin1(name)), "x"));
        }
        const FileDialogRequest request{std::nullopt, {FileDialogFilter{filterName, extensions}}, base(), std::nullopt};
        QCoro::Task<std::optional<QString>> pending = _plugin->openFile(request);
        QObject* dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(listRow(dialog, pick));
        // Retried because one row being there does not mean the list is complete.
        QTRY_COMPARE_WITH_TIMEOUT(listedNames(dialog), listed, 10000);

        // The row is looked up again, since the list may have rebuilt its delegates while it
        // filled.
        realinput::click(_window, listRow(dialog, pick));
        realinput::click(_window, acceptButton(dialog));
        QCOMPARE(runTask(std::move(pending), 10000).value_or(QStringLiteral("<none>")), expand(pick));
    }
};

QUILLMOOR_TEST_MAIN(TestFileDialogTyping)
#include "test_file_dialog_typing.moc"
