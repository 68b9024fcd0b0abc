// The dynamic loader must find the programs' libraries only where they were put: a library of
// the same name in the folder a program is started from is never loaded.
#include "support/test_class.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <link.h>

namespace {

// The loader this test runs under: it lists an object's libraries without running it.
QString loaderOfThisProgram()
{
    QString found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_INTERP) {
                    *static_cast<QString*>(out) = QString::fromLocal8Bit(
                        reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
                }
            }
            return 1;  // the first object is the program itself
        },
        &found);
    return found;
}

struct ResolvedLibrary {
    QString name;
    QString path;
};

// Library name and the path the loader resolved it to, for every library `object` loads when
// started from `folder`, with `loaded` (if any) in the process before it.
QList<ResolvedLibrary> librariesStartedFrom(const QString& object, const QString& loaded, const QString& folder)
{
    QProcess ld;
    ld.setWorkingDirectory(folder);
    QStringList arguments{QStringLiteral("--list"), object};
    if (!loaded.isEmpty()) {
        arguments.prepend(loaded);
        arguments.prepend(QStringLiteral("--preload"));
    }
    ld.start(loaderOfThisProgram(), arguments);
    if (!ld.waitForFinished(testwait::ms(30000)) || ld.exitStatus() != QProcess::NormalExit || ld.exitCode() != 0) {
        qWarning().noquote() << "ld.so --list" << object << "failed:" << ld.readAllStandardError();
        return {};
    }
    // "name => path (address)"; a library loaded by the very name it was asked for (as one
    // found in the current folder is) shows as "name (address)"; the kernel's vDSO has no file.
    static const QRegularExpression line(QStringLiteral(R"(^\s*(\S+)(?: => (\S+))? \(0x)"));
    QList<ResolvedLibrary> out;
    for (const QString& text : QString::fromLocal8Bit(ld.readAllStandardOutput()).split(u'\n')) {
        const auto m = line.match(text);
        if (!m.hasMatch() || m.captured(1).startsWith(QStringLiteral("linux-vdso"))) {
            continue;
        }
        out.append({m.captured(1), m.hasCaptured(2) ? m.captured(2) : m.captured(1)});
    }
    return out;
}

}  // namespace

class TestLibrarySearch : public QObject {
    Q_OBJECT
private slots:
    void currentFolderIsNeverSearched_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("loaded");
        const QString app = QStringLiteral(QUILLMOOR_APP_LIBRARY);
        QTest::newRow("host program") << QStringLiteral(QUILLMOOR_HOST_PROGRAM) << QString();
        QTest::newRow("libApp") << app << QString();
        // The host opens it with libApp loaded.
        QTest::newRow("Bluetooth library") << QStringLiteral(QUILLMOOR_BLE_LIBRARY) << app;
        QTest::newRow("fake arm") << QStringLiteral(QUILLMOOR_FAKE_ARM_PROGRAM) << QString();
    }

    void currentFolderIsNeverSearched()
    {
        QFETCH(QString, object);
        QFETCH(QString, loaded);
        QVERIFY2(!loaderOfThisProgram().isEmpty(), "the test program names no loader");
        const QList<ResolvedLibrary> wanted = librariesStartedFrom(object, loaded, QDir::rootPath());
        QVERIFY2(wanted.size() > 5, qPrintable(object));

        // A folder offering every library the object needs, under the name it asks for.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (const ResolvedLibrary& lib : wanted) {
            if (!QDir::isAbsolutePath(lib.name)) {
                QVERIFY(QFile::link(lib.path, folder.filePath(lib.name)));
            }
        }
        const QList<ResolvedLibrary> started = librariesStartedFrom(object, loaded, folder.path());
        QCOMPARE(started.size(), wanted.size());
        for (const ResolvedLibrary& lib : started) {
            QVERIFY2(QDir::isAbsolutePath(lib.path) && !lib.path.startsWith(folder.path()),
                qPrintable(lib.name + QStringLiteral(" taken from the current folder: ") + lib.path));
        }
    }
};

QUILLMOOR_TEST_APPLESS_MAIN(TestLibrarySearch)
#include "test_library_search.moc"
