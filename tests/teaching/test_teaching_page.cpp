/*
 * Drives the state object behind the teaching page without a window: recording, saving, deleting,
 * exporting, importing and replaying joint trajectories. A test typically builds a Fixture, calls
 * the page as an operator's press would, and checks three traces: the notices shown, the saved
 * list in the provider scope and the exact command texts sent over the arm's link. Presses can
 * start work that goes on in the event loop, so its results are awaited with QTRY_*, while a fixed
 * wait serves to see that nothing more comes.
 */
#include "support/dialog_answerer.h"
#include "support/fake_file_dialogs.h"
#include "support/following_arm.h"
#include "support/picked_file.h"

#include "models/taught_trajectory_file.h"
#include "navigation/app_navigator.h"
#include "platform/host_service_registry.h"
#include "providers/saved_trajectories_provider.h"
#include "providers/trajectory_provider.h"
#include "screens/trajectory_teaching_screen.h"
#include "services/motion_stop_registry.h"
#include "utils/clock.h"
#include "utils/guarded_zone.h"
#include "widgets/operation_preflight_dialog.h"
#include "support/test_class.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using Timings = TrajectoryTeachingScreenState::Timings;

// Shortens polling and caps so the tests run quickly; the notice durations keep their defaults.
// With the default wait factor of 3 the arrival cap is 900 ms and the settle cap 450 ms.
Timings fastTimings()
{
    Timings t;
    t.samplingMs = 10;
    t.arrivalPollMs = 10;
    // Caps that a following arm must beat: room for a loaded sanitizer build.
    t.arrivalCapMs = testwait::ms(300);
    t.settlePollMs = 10;
    t.settleCapMs = testwait::ms(150);
    return t;
}

const JointFrame home{0.0, 0.6, 2.1, 0.0, 0.0, 0.0};

// Moves joint 1 alone: offset(0.2) is {0.2, 0.6, 2.1, 0, 0, 0}.
JointFrame offset(double by)
{
    JointFrame frame = home;
    frame[0] += by;
    return frame;
}

// Keys are joint numbers from 1, while the frame counts from 0. A count below 6 leaves the last
// joints out; it must not exceed the frame's size.
JointStates statesAt(const JointFrame& frame, double velocity, int count = 6)
{
    JointStates states;
    for (int i = 0; i < count; ++i) {
        states.insert(i + 1, MotorState{frame[i], velocity, 0.0, 1});
    }
    return states;
}

// A page over a following arm, with a navigator whose dialogs a test answers and a
// documents folder of its own.
struct Fixture {
    HostServiceRegistry platform;
    FakeFileDialogs files;
    // A fixed local time: an export stamps created_at with it and a nameless import is called
    // after it, so both texts can be compared exactly.
    ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(9, 15, 42)).toMSecsSinceEpoch()};
    ProviderScope scope{&platform};
    AppNavigator navigator;
    DialogAnswerer answerer{navigator};
    // Its initializer calls scopeReady(), which uses platform, files, clock and scope, so these
    // must stay declared above it.
    FollowingArm arm;
    QTemporaryDir docs;
    // Declared after the objects it works with, so it is destroyed before the arm, the navigator
    // and the scope.
    std::unique_ptr<TrajectoryTeachingScreenState> page;
    QStringList notices;

    explicit Fixture(bool withLink = true, FakeArmMotion::Options motion = fastArm())
        : arm(scopeReady(), motion)
    {
        // Must come before the page is made, so that the page finds the link in the scope from the
        // start.
        if (withLink) {
            scope.set(communicatorProvider, RobotCommunicatorPtr(arm.link));
        }
        page = std::make_unique<TrajectoryTeachingScreenState>(scope, fastTimings());
        page->setNavigator(&navigator);
        page->setDocumentsFolder(docs.path());
        // Connected last, so notices starts empty and holds, in order, what the test's own actions
        // bring up.
        QObject::connect(page.get(), &TrajectoryTeachingScreenState::noticeShown,
                         [this](const QString& text, int) { notices << text; });
    }

    // Hands out the scope only once the fake dialogs and the clock are in place, so neither the
    // arm nor the page is built on a scope without them.
    ProviderScope& scopeReady()
    {
        platform.fileDialogs = &files;
        scope.setClock(&clock);
        return scope;
    }

    static FakeArmMotion::Options fastArm()
    {
        FakeArmMotion::Options options;
        options.jointSpeed = 4.0;
        options.stepMs = 10;
        return options;
    }

    // Goes to the provider directly: no save dialog opens and no notice is recorded, which the
    // tests that compare the whole notice list rely on.
    void add(const QString& name, const QList<JointFrame>& frames)
    {
        scope.get(savedTrajectoriesProvider).addTrajectory(name, frames);
    }
    const QList<SavedTrajectory>& saved() { return scope.read(savedTrajectoriesProvider); }
    QStringList commands() const { return arm.link->commands(); }
};

// The scale applies to the three limits and not to the target: 0.5 gives 5, 15 and 25. Commands
// are compared as dumped text, so key order and number format count too.
QString jointCommand(int joint, double pos, double scale)
{
    Json command = arm_commands::jointTarget(joint, pos, {10.0 * scale, 30.0 * scale, 50.0 * scale});
    return QString::fromStdString(command.dump());
}

// One command for each joint, 1 to 6, in the order the page must send them.
QStringList frameCommands(const JointFrame& frame, double scale)
{
    QStringList out;
    for (int k = 0; k < 6; ++k) {
        out << jointCommand(k + 1, frame[k], scale);
    }
    return out;
}

// The limits are the unscaled ones: a replay at half speed still ends with exactly this text.
const QString hold = QStringLiteral(R"({"type":"enable_hold_current","max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})");

}  // namespace

// Qt Test runs a slot once for each row of the slot with the same name and _data, and QFETCH reads
// the row's columns by name. Fixtures are local to the slots, so no page, arm or saved list is
// carried from one row or test to the next.
class TestTeachingPage : public QObject {
    Q_OBJECT
private slots:
    // Fixture pages run on fastTimings(), so a changed default would go unnoticed without this
    // test.
    void timingsArePinned()
    {
        const Timings t;
        QCOMPARE(t.samplingMs, 50);
        QCOMPARE(t.arrivalPollMs, 100);
        QCOMPARE(t.arrivalCapMs, 8000);
        QCOMPARE(t.settlePollMs, 100);
        QCOMPARE(t.settleCapMs, 900);
        QCOMPARE(t.noticeMs, 1200);
        QCOMPARE(t.exportNoticeMs, 5000);
        QCOMPARE(t.failureNoticeMs, 3000);
    }

    // The slider gives integer steps; the factor is step / 10, so 1.2 is exactly 1.2.
    void replayPeriods_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("periodMs");
        // Up to 1.2 the period is 50 ms divided by the factor, rounded: 50 / 0.8 = 62.5 gives 63.
        // Above 1.2 another branch applies: 1.3 gives 63, longer than the 42 at 1.2, and the
        // period then falls to 50 at 2.0.
        QTest::newRow("0.5") << 5 << 100;
        QTest::newRow("0.8") << 8 << 63;
        QTest::newRow("1.0") << 10 << 50;
        QTest::newRow("1.2") << 12 << 42;
        QTest::newRow("1.3") << 13 << 63;
        QTest::newRow("1.5") << 15 << 58;
        QTest::newRow("2.0") << 20 << 50;
    }
    void replayPeriods()
    {
        QFETCH(int, step);
        QFETCH(int, periodMs);
        Fixture f;
        f.page->setSpeedStep(step);
        QCOMPARE(TrajectoryTeachingScreenState::replayPeriodMs(f.page->speedFactor()), periodMs);
        // Summing tenths would land a hair above 1.2 and on the slower branch.
        QCOMPARE(TrajectoryTeachingScreenState::replayPeriodMs(0.5 + 7 * 0.1), 67);
    }

    void recordingWithoutSixJointsRecordsNothing()
    {
        Fixture f;
        // Joint 6 is missing, so no complete frame can be formed.
        f.scope.get(jointStatesProvider).updateAll(statesAt(home, 0.0, 5));
        f.page->pressTeach();
        QVERIFY(f.page->recording());
        // About six sampling periods of 10 ms, enough for a partial frame to be recorded by
        // mistake.
        QTest::qWait(60);
        f.page->pressTeach();
        QTRY_VERIFY(f.notices.contains(QStringLiteral("本次示教未记录到任何轨迹点")));
        QCOMPARE(f.notices.first(), QStringLiteral("已进入零重力模式，开始示教录制"));
        QVERIFY(f.notices.contains(QStringLiteral("示教结束，已退出零重力模式")));
        // Without frames there is nothing to name, so no dialog may open; the arm must still get
        // its hold to leave zero gravity.
        QVERIFY(f.answerer.isEmpty());
        QCOMPARE(f.commands(), (QStringList{R"({"type":"zero_gravity_mode"})", hold}));
    }

    // With two saved the dialog proposes 轨迹 3; the name is trimmed; a blank one saves nothing.
    void saveDialog_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("savedName");  // empty: nothing saved
        // Only the outer blanks go; the space inside the name stays. The null answer of the cancel
        // row differs from a text of blanks, though both save nothing.
        QTest::newRow("trimmed") << QVariant(QStringLiteral("  抓取 A  ")) << QStringLiteral("抓取 A");
        QTest::newRow("blank") << QVariant(QStringLiteral("   ")) << QString();
        QTest::newRow("cancel") << QVariant() << QString();
    }
    void saveDialog()
    {
        QFETCH(QVariant, answer);
        QFETCH(QString, savedName);
        Fixture f;
        f.add(QStringLiteral("a"), {home});
        f.add(QStringLiteral("b"), {home});
        f.arm.start();
        // Queued before the recording ends, because the second press opens the dialog that takes
        // it.
        f.answerer.answerNext(QStringLiteral("SaveTrajectoryDialog.qml"), answer);
        f.page->pressTeach();
        // Several frames are needed for the check below that the first and the last differ.
        QTRY_VERIFY(f.page->recordedFrames().size() >= 3);
        f.page->pressTeach();
        QTRY_COMPARE(f.answerer.count(), 1);
        const QVariantMap shown = f.answerer.properties().first();
        QCOMPARE(shown.value("proposedName").toString(), QStringLiteral("轨迹 3"));
        QCOMPARE(shown.value("countText").toString(),
                 QStringLiteral("共记录 %1 个点").arg(f.page->recordedFrames().size()));
        // Gives the answer time to reach the page; otherwise the check that nothing was saved
        // could pass too early.
        QTest::qWait(20);
        if (savedName.isEmpty()) {
            QCOMPARE(f.saved().size(), 2);
            return;
        }
        QCOMPARE(f.saved().size(), 3);
        QCOMPARE(f.saved().last().name, savedName);
        QCOMPARE(f.saved().last().points, f.page->recordedFrames());
        QCOMPARE(f.notices.last(), QStringLiteral("轨迹已保存：") + savedName);
        // The hand-guided script moved the arm: the frames are the live positions.
        QVERIFY(f.saved().last().points.first() != f.saved().last().points.last());
        // Saving a trajectory does not select it.
        QCOMPARE(f.page->selectedIndex(), std::nullopt);
    }

    void deleteShiftsTheSelection()
    {
        Fixture f;
        f.add(QStringLiteral("a"), {offset(0.1)});
        f.add(QStringLiteral("b"), {offset(0.2)});
        f.add(QStringLiteral("c"), {offset(0.3)});
        // Index 2 is c. Deleting a moves c to index 1, so the selection must follow the trajectory
        // and not the number, and the provider must still hold c's frames.
        f.page->selectTrajectory(2);
        f.page->deleteTrajectory(0);
        QCOMPARE(f.page->selectedIndex(), std::optional<qsizetype>(1));
        QCOMPARE(f.scope.read(selectedTrajectoryProvider), std::optional<QList<JointFrame>>({offset(0.3)}));
        QCOMPARE(f.notices.last(), QStringLiteral("轨迹已删除"));
        // Index 1 is now the selected c itself: the page's index and the shared selection are both
        // cleared, and b stays.
        f.page->deleteTrajectory(1);
        QCOMPARE(f.page->selectedIndex(), std::nullopt);
        QCOMPARE(f.scope.read(selectedTrajectoryProvider), std::nullopt);
        QCOMPARE(f.saved().size(), 1);
        QCOMPARE(f.saved().first().name, QStringLiteral("b"));
    }

    void exportNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        // Each of the two Chinese characters and the space becomes an underscore; with the one
        // that ends the prefix that makes four before the 1.
        QTest::newRow("chinese") << QStringLiteral("轨迹 1") << QStringLiteral("vantor_arm_trajectory____1.json");
        QTest::newRow("dash") << QStringLiteral("pick_A-2") << QStringLiteral("vantor_arm_trajectory_pick_A_2.json");
        // One character but two UTF-16 units, hence two underscores besides the prefix's own.
        QTest::newRow("non-BMP") << QStringLiteral("\U0001F600") << QStringLiteral("vantor_arm_trajectory___.json");
        // Dots and slash are replaced as well, so this name does not lead out of the documents
        // folder.
        QTest::newRow("path") << QStringLiteral("../x") << QStringLiteral("vantor_arm_trajectory____x.json");
    }
    void exportNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(taught_trajectory_file::exportFileName(name), file);
    }

    // Export then import gives the same trajectory; a second export of a name that maps to the
    // same file replaces it.
    void exportImportRoundTrip()
    {
        Fixture f;
        // Values such as 1e-7 and one third come back equal only if the file keeps full double
        // precision.
        const QList<JointFrame> frames{{-3.14, -1.5707963, 2.181662, 1e-7, 0.3333333333333333, -1.570796},
                                       {0, 0, 0, 0, 0, 0}};
        f.page->exportSelectedTrajectory();
        QCOMPARE(f.notices.last(), QStringLiteral("请先选择一条要导出的轨迹"));
        f.add(QStringLiteral("pick A"), frames);
        // Both names map to pick_A.json. The entry "pick A" is exported second, so its name at the
        // start of the file shows that the first export was replaced.
        f.add(QStringLiteral("pick_A"), {home});
        f.page->selectTrajectory(1);
        f.page->exportSelectedTrajectory();
        f.page->selectTrajectory(0);
        f.page->exportSelectedTrajectory();
        const QString path = f.docs.filePath(QStringLiteral("vantor_arm_trajectory_pick_A.json"));
        QCOMPARE(f.notices.last(), QStringLiteral("轨迹已导出到:\n") + path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.startsWith(R"({"name":"pick A","created_at":"2026-03-01T09:15:42.000","points":[[-3.14,-1.5707963,)"));

        f.files.answers = {path};
        f.page->importTrajectory();
        QTRY_VERIFY2(f.saved().size() == 3, qPrintable(f.notices.join(QLatin1Char('|'))));
        // The import adds a third entry although one with the same name and frames is already
        // saved.
        QCOMPARE(f.saved().last(), (SavedTrajectory{QStringLiteral("pick A"), frames}));
        QCOMPARE(f.notices.last(), QStringLiteral("成功导入轨迹：pick A (2 帧)"));
        QCOMPARE(f.files.requests.first().request.filters.first().extensions, QStringList{QStringLiteral("json")});
        // The import looks first where the export wrote.
        QCOMPARE(f.files.requests.first().request.startFolder, std::optional<QString>(f.docs.path()));
    }

    void importCases_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("notice");  // a prefix for the failures
        const QString badFrames = QStringLiteral("文件格式错误：轨迹点无效或关节数不等于6");
        QTest::newRow("no name") << QByteArray(R"({"points":[[0,0,0,0,0,0]]})")
                                 << QStringLiteral("成功导入轨迹：导入轨迹 2026-03-01 09:15:42 (1 帧)");
        QTest::newRow("null name, extra keys") << QByteArray(R"({"name":null,"created_at":5,"x":[],"points":[[0,0,0,0,0,0]]})")
                                               << QStringLiteral("成功导入轨迹：导入轨迹 2026-03-01 09:15:42 (1 帧)");
        QTest::newRow("empty") << QByteArray(R"({"name":"a","points":[]})") << badFrames;
        QTest::newRow("no points") << QByteArray(R"({"name":"a"})") << badFrames;
        QTest::newRow("five") << QByteArray(R"({"name":"a","points":[[0,0,0,0,0]]})") << badFrames;
        // The first frame is valid, so checking that one alone would let this file through.
        QTest::newRow("later seven") << QByteArray(R"({"name":"a","points":[[0,0,0,0,0,0],[0,0,0,0,0,0,0]]})") << badFrames;
        // The notice counts from 1: the 1.6 stands at index 4 of frame 0, reported as point 1,
        // joint 5.
        QTest::newRow("beyond driver limit") << QByteArray(R"({"name":"a","points":[[0,0,0,0,1.6,0]]})")
                                             << QStringLiteral("文件格式错误：第 1 个轨迹点关节 5");
        QTest::newRow("name 5") << QByteArray(R"({"name":5,"points":[[0,0,0,0,0,0]]})") << QStringLiteral("导入失败：");
        QTest::newRow("not JSON") << QByteArray("name,points\n") << QStringLiteral("导入失败：");
        // Follows the JSON grammar but is too large for a double.
        QTest::newRow("1e400") << QByteArray(R"({"name":"a","points":[[1e400,0,0,0,0,0]]})") << QStringLiteral("导入失败：");
        QTest::newRow("text value") << QByteArray(R"({"name":"a","points":[["0",0,0,0,0,0]]})") << QStringLiteral("导入失败：");
        QTest::newRow("root array") << QByteArray(R"([[0,0,0,0,0,0]])") << QStringLiteral("导入失败：");
        // 100000 open brackets: the reader must refuse the nesting with a notice and not recurse
        // until the stack runs out.
        QTest::newRow("deep") << QByteArray(100000, '[') << QStringLiteral("导入失败：");
    }
    void importCases()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, notice);
        Fixture f;
        const QString path = f.docs.filePath(QStringLiteral("in.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Writes the buffered content out before the import opens the path by itself.
        file.close();
        f.files.answers = {path};
        f.page->importTrajectory();
        QTRY_COMPARE(f.notices.size(), 1);
        QVERIFY2(f.notices.first().startsWith(notice), qPrintable(f.notices.first()));
        // The expected notice also decides the count: a success adds one entry, a failure none.
        QCOMPARE(f.saved().size(), notice.startsWith(QStringLiteral("成功")) ? 1 : 0);
    }

    // Whatever the operator types into the open dialog, the import answers at once: a FIFO, a
    // device or a folder is not read, a file over the cap is refused unread; nothing is added
    // and nothing goes to the arm.
    void importRefusesWhatIsNotATrajectoryFile_data()
    {
        addPickedFileRows(QStringLiteral("导入失败：不是普通文件"), QStringLiteral("导入失败：文件过大（超过 64 MiB）"));
    }
    void importRefusesWhatIsNotATrajectoryFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, notice);
        Fixture f;
        const QString path = makePickedFile(kind, f.docs.path(), taught_trajectory_file::kMaxFileBytes);
        QVERIFY(!path.isEmpty());
        // On POSIX a plain open of a FIFO for reading blocks until a writer comes. The rescue is
        // therefore armed before the import, and its having stepped in means that the page
        // blocked.
        FifoRescue rescue(path, std::chrono::seconds(2));
        f.files.answers = {path};
        f.page->importTrajectory();
        QTRY_COMPARE(f.notices.size(), 1);
        QVERIFY2(!rescue.rescued(), "the open waited for a writer");
        QCOMPARE(f.notices.first(), notice);
        QVERIFY(f.saved().isEmpty());
        QVERIFY(f.commands().isEmpty());
    }

    // A long recording is read while the event loop goes on; a page closed before its read
    // ends adds nothing and shows nothing.
    void largeImportKeepsTheLoopRunning()
    {
        Fixture f;
        QList<JointFrame> frames;
        for (int i = 0; i < 100000; ++i) {
            // Joint 1 runs from 0 to 0.000999 and starts again every 1000 frames, so neighbouring
            // frames differ and a lost or swapped one shows in the comparison.
            frames.append(offset(1e-6 * (i % 1000)));
        }
        const QString path = f.docs.filePath(QStringLiteral("long.json"));
        // Written without the page, so no export notice adds to the single notice expected at the
        // end.
        taught_trajectory_file::write(path, taught_trajectory_file::encode({QStringLiteral("long"), frames}, f.clock.now()));

        LoopTicks ticks;
        int ticksAtNotice = -1;
        QObject::connect(f.page.get(), &TrajectoryTeachingScreenState::noticeShown, [&] { ticksAtNotice = ticks.count(); });
        f.files.answers = {path};
        f.page->importTrajectory();
        QTRY_VERIFY_WITH_TIMEOUT(ticksAtNotice >= 0, 30000);
        // A read on the loop's own thread would hold the ticks back until the notice.
        QVERIFY2(ticksAtNotice >= 3, qPrintable(QString::number(ticksAtNotice)));
        QCOMPARE(f.notices.last(), QStringLiteral("成功导入轨迹：long (100000 帧)"));
        QCOMPARE(f.saved().size(), 1);
        QCOMPARE(f.saved().first().points, frames);

        // From here on the one notice and the one saved entry must stay the only ones, first when
        // the page is closed right after an import starts, then when it is destroyed.
        // finishBackgroundReads() lets the reads end before the counts are checked.
        f.files.answers = {path};
        f.page->importTrajectory();
        f.page->close();
        QVERIFY(finishBackgroundReads());
        f.files.answers = {path};
        f.page->importTrajectory();
        f.page.reset();
        QVERIFY(finishBackgroundReads());
        QCOMPARE(f.notices.size(), 1);
        QCOMPARE(f.saved().size(), 1);
    }

    void importCancelled()
    {
        Fixture f;
        // No path is queued for the dialog, and the notice about it must be the only one.
        f.page->importTrajectory();
        QTRY_COMPARE(f.notices, QStringList{QStringLiteral("未选择文件")});
    }

    // The target is a link: nothing is written through it and the file it points at stays.
    void failedExportKeepsTheOldFile()
    {
        Fixture f;
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("old.json"));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        // The link bears the file name that the export derives from "a", so the export meets it in
        // the documents folder.
        QVERIFY(QFile::link(target, f.docs.filePath(QStringLiteral("vantor_arm_trajectory_a.json"))));
        f.add(QStringLiteral("a"), {home});
        f.page->selectTrajectory(0);
        f.page->exportSelectedTrajectory();
        QVERIFY2(f.notices.last().startsWith(QStringLiteral("导出失败: ")), qPrintable(f.notices.last()));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
    }

    // On the following arm: start frame unscaled, arrival, frames 1..n-1 scaled, settle, hold.
    void replayLog()
    {
        Fixture f;
        f.arm.start();
        const QList<JointFrame> frames{offset(0.2), offset(0.25), offset(0.3), offset(0.35)};
        f.add(QStringLiteral("t"), frames);
        f.page->selectTrajectory(0);
        f.page->setSpeedStep(5);
        f.page->pressReplay();
        QTRY_COMPARE(f.page->replayPhase(), TrajectoryTeachingScreenState::ReplayPhase::movingToStart);
        QTRY_VERIFY_WITH_TIMEOUT(f.notices.contains(QStringLiteral("重播完成")), 5000);
        // Four frames give 4 x 6 joint commands and one hold, 25 in all. Step 5 is factor 0.5: it
        // halves the limits of frames 1 to 3, while the move to the start keeps the full ones.
        QStringList expected = frameCommands(frames[0], 1.0);
        for (int i = 1; i < frames.size(); ++i) {
            expected << frameCommands(frames[i], 0.5);
        }
        expected << hold;
        QCOMPARE(f.commands(), expected);
        QCOMPARE(f.notices, (QStringList{"正在移动到起点", "开始重播轨迹", "重播完成"}));
        QCOMPARE(f.page->replayPhase(), TrajectoryTeachingScreenState::ReplayPhase::idle);
    }

    void oneFrameArrivesAndHolds()
    {
        Fixture f;
        f.arm.start();
        f.add(QStringLiteral("t"), {offset(0.1)});
        f.page->selectTrajectory(0);
        f.page->pressReplay();
        QTRY_VERIFY_WITH_TIMEOUT(f.notices.contains(QStringLiteral("已到达轨迹起点")), 5000);
        // The move to the start is the whole replay: six commands and the hold, without the notice
        // that a replay begins.
        QCOMPARE(f.commands(), frameCommands(offset(0.1), 1.0) << hold);
        QCOMPARE(f.notices, (QStringList{"正在移动到起点", "已到达轨迹起点"}));
    }

    void loopRunsUntilStopped()
    {
        Fixture f;
        f.arm.start();
        const QList<JointFrame> frames{offset(0.1), offset(0.12)};
        f.add(QStringLiteral("t"), frames);
        f.page->selectTrajectory(0);
        f.page->setLoop(true);
        f.page->pressReplay();
        // 30 commands are the start frame and four more, so with two frames the loop has wrapped
        // at least once.
        QTRY_VERIFY_WITH_TIMEOUT(f.commands().size() >= 6 * 5, 5000);
        f.page->pressReplay();
        QTRY_VERIFY(f.notices.contains(QStringLiteral("重播已停止")));
        const QStringList sent = f.commands();
        QCOMPARE(sent.last(), hold);
        // Group 0 is the move to the start. From group 1 on the two frames alternate, and the
        // bound leaves out the closing hold: with 31 commands n runs from 1 to 4.
        for (int n = 1; (n + 1) * 6 < sent.size(); ++n) {
            QCOMPARE(sent.mid(n * 6, 6), frameCommands(frames[n % 2], 1.0));
        }
    }

    // Live state that never settles: the replay starts at the arrival cap and each stop holds
    // after the settle cap.
    void staleStateHitsBothCaps_data()
    {
        QTest::addColumn<bool>("stopWhileMoving");
        QTest::newRow("stop while moving") << true;
        QTest::newRow("stop while replaying") << false;
    }
    void staleStateHitsBothCaps()
    {
        QFETCH(bool, stopWhileMoving);
        Fixture f;
        // The arm is not started, so this state stays as it is: on the first frame's position, but
        // with a velocity of 0.5 that counts neither as arrived nor as settled.
        f.scope.get(jointStatesProvider).updateAll(statesAt(offset(0.1), 0.5));
        f.add(QStringLiteral("t"), {offset(0.1), offset(0.2), offset(0.3)});
        f.page->selectTrajectory(0);
        f.page->setLoop(true);
        f.page->pressReplay();
        if (!stopWhileMoving) {
            QTRY_VERIFY(f.notices.contains(QStringLiteral("起点等待较久，已开始重播")));
        }
        f.page->pressReplay();
        QCOMPARE(f.page->replayPhase(), TrajectoryTeachingScreenState::ReplayPhase::stopping);
        // The hold waits for the settle to end, so it must not go out together with the press.
        QVERIFY(!f.commands().contains(hold));
        QTRY_VERIFY(f.commands().endsWith(hold));
        QCOMPARE(f.notices.last(), stopWhileMoving ? QStringLiteral("已取消前往起点") : QStringLiteral("重播已停止"));
        QCOMPARE(f.page->replayPhase(), TrajectoryTeachingScreenState::ReplayPhase::idle);
    }

    // A press while stopping ends the settle at once: no hold, no notice.
    void pressWhileStoppingGoesIdle()
    {
        Fixture f;
        f.scope.get(jointStatesProvider).updateAll(statesAt(home, 0.5));
        f.add(QStringLiteral("t"), {home, offset(0.1)});
        f.page->selectTrajectory(0);
        // Three presses with no turn of the event loop between them: start, stop, then give up the
        // settle.
        f.page->pressReplay();
        f.page->pressReplay();
        QCOMPARE(f.page->replayPhase(), TrajectoryTeachingScreenState::ReplayPhase::stopping);
        const int notices = int(f.notices.size());
        f.page->pressReplay();
        QCOMPARE(f.page->replayPhase(), TrajectoryTeachingScreenState::ReplayPhase::idle);
        QTest::qWait(200);
        QVERIFY(!f.commands().contains(hold));
        QCOMPARE(f.notices.size(), notices);
    }

    // Frames past the driver's limits or not finite are refused before anything is sent.
    void replayRefusesInvalidFrames_data()
    {
        QTest::addColumn<JointFrame>("bad");
        QTest::newRow("joint 5 past limit") << JointFrame{0, 0, 0, 0, 1.6, 0};
        QTest::newRow("nan") << JointFrame{0, qQNaN(), 0, 0, 0, 0};
        QTest::newRow("five values") << JointFrame{0, 0, 0, 0, 0};
    }
    void replayRefusesInvalidFrames()
    {
        QFETCH(JointFrame, bad);
        Fixture f;
        // The bad frame comes second, so the whole trajectory must be checked before the move to
        // the valid first frame begins.
        f.add(QStringLiteral("t"), {home, bad});
        f.page->selectTrajectory(0);
        f.page->pressReplay();
        QTRY_COMPARE(f.notices, QStringList{QStringLiteral("轨迹点无效，无法重播")});
        QVERIFY(f.commands().isEmpty());
    }

    // No valid selection first, then no link; teaching needs the link.
    void preflightBlockers()
    {
        Fixture f(false);
        // Closes each dialog, so the next press does not meet one still open.
        f.answerer.setFallback([](DialogHandle* handle, const QString&) { handle->close(); });
        f.page->pressReplay();
        QTRY_COMPARE(f.answerer.count(), 1);
        f.add(QStringLiteral("t"), {home});
        f.page->selectTrajectory(0);
        f.page->pressReplay();
        QTRY_COMPARE(f.answerer.count(), 2);
        f.page->pressTeach();
        QTRY_COMPARE(f.answerer.count(), 3);
        QCOMPARE(f.answerer.files(), QStringList(3, QStringLiteral("OperationPreflightDialog.qml")));
        auto title = [&](int i) {
            return qobject_cast<OperationPreflightDialogState*>(
                       f.answerer.properties()[i].value("state").value<QObject*>())
                ->title();
        };
        const OperationPreflightService preflight;
        // The expected titles come from the same service, given whether a selection and a link
        // exist: the first press has neither, the second lacks only the link.
        QCOMPARE(title(0), preflight.checkReplayStart(false, false)->title);
        QCOMPARE(title(1), preflight.checkReplayStart(true, false)->title);
        QCOMPARE(title(2), preflight.checkTeachingStart(false)->title);
        QVERIFY(!f.page->recording());
        QVERIFY(f.commands().isEmpty());
    }

    // Closing the page or a disconnect's motion stop ends a replay without a word to the arm.
    void closeAndMotionStop_data()
    {
        QTest::addColumn<bool>("viaRegistry");
        QTest::newRow("page closes") << false;
        QTest::newRow("motion-stop registry") << true;
    }
    void closeAndMotionStop()
    {
        QFETCH(bool, viaRegistry);
        Fixture f;
        f.arm.start();
        f.add(QStringLiteral("t"), {offset(0.1), offset(0.2), offset(0.3)});
        f.page->selectTrajectory(0);
        f.page->setLoop(true);
        f.page->pressReplay();
        QTRY_VERIFY_WITH_TIMEOUT(f.page->replayPhase() == TrajectoryTeachingScreenState::ReplayPhase::replaying, 5000);
        auto registry = f.scope.read(motionStopRegistryProvider);
        // A replay under way has one entry in the registry; through it stopAll() reaches the page.
        QCOMPARE(registry->count(), 1);
        if (viaRegistry) {
            guarded_zone::spawn(registry->stopAll());
        } else {
            f.page->close();
            QCOMPARE(f.scope.read(selectedTrajectoryProvider), std::nullopt);
        }
        // Counted before the event loop runs again, so any later frame shows. At factor 1.0 a
        // frame is due every 50 ms, so a replay still running would send about three within the
        // wait.
        const qsizetype sent = f.commands().size();
        QTest::qWait(150);
        QCOMPARE(f.commands().size(), sent);
        QVERIFY(!f.commands().contains(hold));
        QCOMPARE(f.page->replayPhase(), TrajectoryTeachingScreenState::ReplayPhase::idle);
    }

    // A recording may start during a replay and does not stop it; deleting the replayed entry
    // does not stop it either.
    void replayGoesOnThroughRecordingAndDelete()
    {
        Fixture f;
        f.arm.start();
        f.add(QStringLiteral("t"), {offset(0.1), offset(0.2)});
        f.page->selectTrajectory(0);
        // Looping keeps the two-frame replay from ending by itself before the checks.
        f.page->setLoop(true);
        f.page->pressReplay();
        QTRY_VERIFY_WITH_TIMEOUT(f.page->replayPhase() == TrajectoryTeachingScreenState::ReplayPhase::replaying, 5000);
        f.page->pressTeach();
        f.page->deleteTrajectory(0);
        QVERIFY(f.page->recording());
        // A false replayEnabled() does not mean that the replay has ended: the phase still reads
        // replaying.
        QVERIFY(!f.page->replayEnabled());
        QCOMPARE(f.page->replayPhase(), TrajectoryTeachingScreenState::ReplayPhase::replaying);
        // The loop would go on, so the page is closed before the fixture is taken down.
        f.page->close();
    }
};

// A QCoreApplication is enough: it supplies the event loop, and the dialogs are answered by fakes.
// The .moc include has to follow because a Q_OBJECT class is defined in this source file.
QUILLMOOR_TEST_GUILESS_MAIN(TestTeachingPage)
#include "test_teaching_page.moc"
