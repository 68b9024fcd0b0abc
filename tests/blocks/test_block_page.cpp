#include "communication/arm_commands.h"
#include "models/program_file.h"
#include "navigation/app_navigator.h"
#include "platform/host_service_registry.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "providers/saved_trajectories_provider.h"
#include "screens/block_programming_screen.h"
#include "services/app_store_service.h"
#include "support/dialog_answerer.h"
#include "support/fake_file_dialogs.h"
#include "support/fake_http_server.h"
#include "support/picked_file.h"
#include "support/recording_communicator.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "utils/clock.h"
#include "widgets/operation_preflight_dialog.h"
#include "widgets/standard_dialogs.h"
#include "support/test_class.h"

#include <QCoroTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A page with a navigator whose dialogs a test answers, scripted file dialogs and a link that
// records what it is sent; waits of a run are skipped.
struct Fixture {
    HostServiceRegistry platform;
    FakeFileDialogs files;
    ManualClock clock;
    ProviderScope scope{&platform};
    AppNavigator navigator;
    DialogAnswerer answerer{navigator};
    std::shared_ptr<RecordingCommunicator> link = std::make_shared<RecordingCommunicator>();
    std::unique_ptr<BlockProgrammingScreenState> page;
    QStringList notices;
    QTemporaryDir dir;

    explicit Fixture(bool withLink = true)
    {
        platform.fileDialogs = &files;
        scope.setClock(&clock);
        installStandardDialogs(navigator);
        if (withLink) {
            scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        }
        page = std::make_unique<BlockProgrammingScreenState>(scope);
        page->setNavigator(&navigator);
        page->setExecutorSleep([](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; });
        QObject::connect(page.get(), &BlockProgrammingScreenState::noticeShown,
                         [this](const QString& text) { notices << text; });
    }

    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    QString lastDialogMessage() const
    {
        const QVariantMap p = answerer.properties().constLast();
        if (auto* state = qobject_cast<OperationPreflightDialogState*>(p.value("state").value<QObject*>())) {
            return state->message();
        }
        return p.value(QStringLiteral("message")).toString();
    }
};

const QString normalMode = QString::fromStdString(arm_commands::normalMode().dump());
const QString backToZero = QString::fromStdString(arm_commands::backToZero().dump());

JointStates pageJointsAt(std::initializer_list<std::pair<int, double>> positions)
{
    JointStates states;
    for (const auto& [joint, position] : positions) {
        states.insert(joint, MotorState{position, 0.0, 0.0, 1});
    }
    return states;
}

}  // namespace

class TestBlockPage : public QObject {
    Q_OBJECT
private slots:
    // The block check comes before the link check; neither sends anything.
    void runBlockers()
    {
        Fixture f(false);
        f.answerer.setFallback([](DialogHandle* handle, const QString&) { handle->close(); });
        runTask(f.page->runProgramFlow());
        QCOMPARE(f.lastDialogMessage(), QStringLiteral("当前程序里还没有积木块。"));
        f.page->addBlock(int(BlockType::backToZero));
        runTask(f.page->runProgramFlow());
        QCOMPARE(f.lastDialogMessage(), QStringLiteral("当前还没有连接机械臂，无法执行程序。"));
        QCOMPARE(f.answerer.count(), 2);
        QVERIFY(!f.page->running());
        QVERIFY(f.link->commands().isEmpty());
    }

    // A run follows the blocks with the selection; a second run stops the first executor
    // ("normal_mode") before its own first command; closing the page after a run sends it again.
    void runsAndSecondRun()
    {
        Fixture f;
        f.page->addBlock(int(BlockType::backToZero));
        f.page->addBlock(int(BlockType::wait));
        QSignalSpy running(f.page.get(), &BlockProgrammingScreenState::runningChanged);
        runTask(f.page->runProgramFlow());
        QTRY_COMPARE(f.notices.filter(QStringLiteral("程序执行完成")).size(), 1);
        QCOMPARE(running.count(), 2);
        QCOMPARE(f.page->selectedIndexValue(), 1);
        QCOMPARE(f.link->takeCommands(), QStringList{backToZero});
        runTask(f.page->runProgramFlow());
        QTRY_COMPARE(f.notices.filter(QStringLiteral("程序执行完成")).size(), 2);
        QCOMPARE(f.link->takeCommands(), (QStringList{normalMode, backToZero}));
        QCOMPARE(f.notices.filter(QStringLiteral("开始执行程序")).size(), 2);
        f.page->close();
        QCOMPARE(f.link->takeCommands(), QStringList{normalMode});
    }

    // A run that ends inside its start (refused, or its first block failing before any wait)
    // leaves its error as the last notice: no start notice is posted over it.
    void failedStartShowsNoStartNotice_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << int(BlockType::moveJoint) << QStringLiteral("执行错误: 第 1 个积木参数无效");
        QTest::newRow("first block fails")
            << int(BlockType::playTrajectory) << QStringLiteral("执行错误: Unsupported operation: 未找到所选轨迹");
    }

    void failedStartShowsNoStartNotice()
    {
        QFETCH(int, type);
        QFETCH(QString, error);
        Fixture f;
        // Real waits: the run must end on its own, not through a hurried sleep.
        f.page->setExecutorSleep({});
        f.page->addBlock(type);
        f.page->addBlock(int(BlockType::backToZero));
        f.page->selectBlock(0);
        f.page->setJointAngle(1000);
        runTask(f.page->runProgramFlow());
        QVERIFY2(!f.notices.isEmpty() && f.notices.constLast().startsWith(error), qPrintable(f.notices.join(" | ")));
        QVERIFY(f.notices.filter(QStringLiteral("开始执行程序")).isEmpty());
        QVERIFY(!f.page->running());
        QCOMPARE(f.link->takeCommands(), QStringList{normalMode});
    }

    // Edits during a run change the page's program, not the running list; the stop button ends
    // the run, clears the zero-gravity flag and the selection.
    void editsDuringARunAndStop()
    {
        Fixture f;
        f.page->addBlock(int(BlockType::backToZero));
        f.page->addBlock(int(BlockType::backToInitial));
        f.page->setExecutorSleep([](std::chrono::milliseconds) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::hours(1));
        });
        f.page->toggleZeroGravityMode();
        QVERIFY(f.page->zeroGravity());
        f.link->takeCommands();
        runTask(f.page->runProgramFlow());
        QVERIFY(f.page->running());
        QCOMPARE(f.page->selectedIndexValue(), 0);
        f.page->deleteBlock(1);
        f.page->addBlock(int(BlockType::wait));
        QCOMPARE(f.page->blockCount(), 2);
        QVERIFY(f.page->executor()->isRunning());
        f.page->stopProgram();
        QVERIFY(!f.page->running());
        QVERIFY(!f.page->zeroGravity());
        QCOMPARE(f.page->selectedIndexValue(), -1);
        QCOMPARE(f.link->takeCommands(), (QStringList{backToZero, normalMode}));
        QCOMPARE(f.notices.last(), QStringLiteral("程序已停止"));
    }

    // The toggle's notices come also without a link, and then nothing changes.
    void zeroGravityToggle()
    {
        Fixture offline(false);
        offline.page->toggleZeroGravityMode();
        QVERIFY(!offline.page->zeroGravity());
        QCOMPARE(offline.notices, QStringList{"已进入零重力模式"});

        Fixture f;
        f.scope.get(jointStatesProvider).updateAll(pageJointsAt({{1, 0.5}, {2, -0.25}, {6, 1.0}}));
        f.scope.set(speedModeProvider, SpeedMode::Safe);
        f.page->toggleZeroGravityMode();
        QVERIFY(f.page->zeroGravity());
        f.page->toggleZeroGravityMode();
        QVERIFY(!f.page->zeroGravity());
        const arm_commands::MotionLimits safe = speedTable()[SpeedMode::Safe].motionLimits();
        const auto target = [&](int joint, double position) {
            return QString::fromStdString(arm_commands::jointTarget(joint, position, safe).dump());
        };
        QCOMPARE(f.link->commands(),
                 (QStringList{QString::fromStdString(arm_commands::zeroGravityMode().dump()), normalMode,
                              target(1, 0.5), target(2, -0.25), target(6, 1.0)}));
        QCOMPARE(f.notices, (QStringList{"已进入零重力模式", "已切换到普通模式"}));
    }

    // Save: blank names are refused, the name is trimmed and proposed as the file name (without
    // folders); open replaces the program and fields, a bad file changes nothing.
    void saveAndOpen()
    {
        Fixture f;
        f.page->addBlock(int(BlockType::moveJoint));
        f.page->setJointId(2);
        f.page->setNameText(QStringLiteral("   "));
        runTask(f.page->saveProgramFlow());
        QCOMPARE(f.notices.last(), QStringLiteral("请输入程序名称"));
        QVERIFY(f.files.requests.isEmpty());

        f.page->setNameText(QStringLiteral("../抓取 A  "));
        f.files.answers = {f.path("a.arm")};
        runTask(f.page->saveProgramFlow());
        QCOMPARE(f.files.requests.size(), 1);
        const FileDialogRequest& request = f.files.requests[0].request;
        QCOMPARE(request.title, QStringLiteral("保存程序"));
        QCOMPARE(request.suggestedName, QStringLiteral("..抓取 A.arm"));
        QCOMPARE(request.filters.value(0).extensions, (QStringList{"arm", "json"}));
        QCOMPARE(f.notices.last(), QStringLiteral("程序已保存: ../抓取 A"));
        const Program saved = program_file::read(f.path("a.arm"));
        QCOMPARE(saved.name(), QStringLiteral("../抓取 A"));
        QCOMPARE(saved.blocks(), f.page->program().blocks());
        // The page's own program keeps its name until its information is saved.
        QCOMPARE(f.page->program().name(), QStringLiteral("新程序"));

        // A cancelled dialog does nothing.
        runTask(f.page->loadProgramFlow());
        QCOMPARE(f.notices.size(), 2);

        QFile bad(f.path("bad.arm"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(R"({"name":"x","blocks":[]})");
        bad.close();
        f.files.answers = {f.path("bad.arm")};
        runTask(f.page->loadProgramFlow());
        QVERIFY(f.notices.last().startsWith(QStringLiteral("加载失败: ")));
        QCOMPARE(f.page->blockCount(), 1);

        f.page->selectBlock(0);
        f.files.answers = {f.path("a.arm")};
        runTask(f.page->loadProgramFlow());
        QCOMPARE(f.notices.last(), QStringLiteral("程序已加载: ../抓取 A"));
        QCOMPARE(f.page->program(), saved);
        QCOMPARE(f.page->nameText(), QStringLiteral("../抓取 A"));
        QCOMPARE(f.page->selectedIndexValue(), -1);
        QCOMPARE(f.files.requests.last().request.title, std::nullopt);
    }

    // Whatever the operator types into the open dialog, the page answers at once: a FIFO, a
    // device or a folder is not read, a file over the cap is refused unread; the program stays
    // and nothing goes to the arm.
    void openRefusesWhatIsNotAProgramFile_data()
    {
        addPickedFileRows(QStringLiteral("加载失败: 不是普通文件"), QStringLiteral("加载失败: 文件过大"));
    }
    void openRefusesWhatIsNotAProgramFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, notice);
        Fixture f;
        f.page->addBlock(int(BlockType::moveJoint));
        const Program before = f.page->program();
        const QString path = makePickedFile(kind, f.dir.path(), program_file::kMaxProgramFileBytes);
        QVERIFY(!path.isEmpty());
        FifoRescue rescue(path, std::chrono::seconds(3));
        f.files.answers = {path};
        runTask(f.page->loadProgramFlow());
        QVERIFY2(!rescue.rescued(), "the open waited for a writer");
        QCOMPARE(f.notices.last(), notice);
        QCOMPARE(f.page->program(), before);
        QVERIFY(f.link->commands().isEmpty());
    }

    // A large program is read while the event loop goes on; the later of two opens wins, and
    // a page gone before its read ends takes nothing.
    void largeOpenKeepsTheLoopRunning()
    {
        Fixture f;
        std::vector<Block> blocks;
        for (int i = 0; i < 5000; ++i) {
            blocks.emplace_back(QString::number(i), BlockType::moveJoint, Block::getDefaultParams(BlockType::moveJoint));
        }
        program_file::write(f.path("large.arm"), Program(QStringLiteral("1"), QStringLiteral("大"), {}, {}, blocks));
        program_file::write(f.path("small.arm"), Program(QStringLiteral("2"), QStringLiteral("小")));

        LoopTicks ticks;
        int ticksAtNotice = -1;
        QObject::connect(f.page.get(), &BlockProgrammingScreenState::noticeShown, [&] { ticksAtNotice = ticks.count(); });
        f.files.answers = {f.path("large.arm")};
        f.page->loadProgram();
        QTRY_VERIFY_WITH_TIMEOUT(ticksAtNotice >= 0, 30000);
        QVERIFY2(ticksAtNotice >= 3, qPrintable(QString::number(ticksAtNotice)));
        QCOMPARE(f.notices.last(), QStringLiteral("程序已加载: 大"));
        QCOMPARE(f.page->blockCount(), 5000);

        f.files.answers = {f.path("large.arm"), f.path("small.arm")};
        f.page->loadProgram();
        f.page->loadProgram();
        QTRY_COMPARE_WITH_TIMEOUT(f.notices.size(), 2, 30000);
        QVERIFY(finishBackgroundReads());
        QCOMPARE(f.notices.last(), QStringLiteral("程序已加载: 小"));
        QCOMPARE(f.page->program().name(), QStringLiteral("小"));

        f.files.answers = {f.path("small.arm")};
        f.page->loadProgram();
        f.page->close();
        f.page.reset();
        QVERIFY(finishBackgroundReads());
        QCOMPARE(f.notices.size(), 2);
    }

    // The info dialog edits the fields; "保存" takes them trimmed, an empty description clears
    // it; cancel keeps what was typed but changes no program.
    void programInformation()
    {
        Fixture f;
        f.page->setDescriptionText(QStringLiteral("old"));
        f.answerer.answerNext(QStringLiteral("ProgramInfoDialog.qml"), QVariant());
        runTask(f.page->editProgramInfoFlow());
        QCOMPARE(f.page->descriptionText(), QString());  // refilled from the program
        QCOMPARE(f.page->program().description(), std::nullopt);

        f.page->setNameText(QStringLiteral("  名字 "));
        f.page->setAuthorText(QStringLiteral(" me "));
        f.answerer.setFallback([&](DialogHandle* handle, const QString&) {
            f.page->setDescriptionText(QStringLiteral("  描述  "));
            handle->close(true);
        });
        runTask(f.page->editProgramInfoFlow());
        QCOMPARE(f.page->program().name(), QStringLiteral("名字"));
        QCOMPARE(f.page->program().author(), QStringLiteral("Anonymous"));  // refilled before the dialog
        QCOMPARE(f.page->program().description(), QStringLiteral("描述"));
        QCOMPARE(f.notices.last(), QStringLiteral("程序信息已更新"));

        f.answerer.setFallback([&](DialogHandle* handle, const QString&) {
            f.page->setDescriptionText(QStringLiteral("   "));
            handle->close(true);
        });
        runTask(f.page->editProgramInfoFlow());
        QCOMPARE(f.page->program().description(), std::nullopt);
    }

    // Upload: a program without blocks is refused; the confirm lists the fields; the store's
    // answers reach the notices; the page's program is not replaced.
    void upload_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("notice");
        QTest::newRow("201") << 201 << QStringLiteral("上传成功！其他用户可以下载你的程序了");
        QTest::newRow("200") << 200 << QStringLiteral("上传成功！其他用户可以下载你的程序了");
        QTest::newRow("500") << 500 << QStringLiteral("上传出错: 上传失败: HTTP 500");
    }
    void upload()
    {
        QFETCH(int, status);
        QFETCH(QString, notice);
        Fixture f;
        runTask(f.page->uploadAppFlow());
        QCOMPARE(f.notices, QStringList{"请先添加积木块"});

        FakeHttpServer server;
        QVERIFY2(server.start(testHost()), qPrintable(server.errorText()));
        server.route(QStringLiteral("/api/apps"), {.status = status});
        f.page->setAppStoreService(std::make_shared<AppStoreService>(
            AppStoreService::Options{.baseUrl = server.url(QStringLiteral("/"))}));
        f.page->addBlock(int(BlockType::gripper));
        f.page->setNameText(QStringLiteral(" <b>x</b> "));
        f.page->setDescriptionText(QStringLiteral("  "));
        f.answerer.answerNext(DialogPurpose::confirm, true);
        runTask(f.page->uploadAppFlow());
        QCOMPARE(f.lastDialogMessage(),
                 QStringLiteral("名称: <b>x</b>\n作者: Anonymous\n积木数量: 1\n\n确定要上传到应用商城吗？"));
        QCOMPARE(f.notices.mid(1), (QStringList{"正在上传...", notice}));
        QCOMPARE(server.requests().size(), 1);
        const Program sent = Program::deserialize(server.requests()[0].body);
        QCOMPARE(sent.name(), QStringLiteral("<b>x</b>"));
        QCOMPARE(sent.description(), std::nullopt);
        QCOMPARE(sent.blocks(), f.page->program().blocks());
        QCOMPARE(f.page->program().name(), QStringLiteral("新程序"));

        // Declined: nothing is sent.
        f.answerer.answerNext(DialogPurpose::confirm, false);
        runTask(f.page->uploadAppFlow());
        QCOMPARE(server.requests().size(), 1);
    }

    // The upload to a store that is not there fails with the link's own message.
    void uploadRefused()
    {
        Fixture f;
        FakeHttpServer server;
        QVERIFY2(server.start(testHost()), qPrintable(server.errorText()));
        const QUrl base = server.url(QStringLiteral("/"));
        server.close();
        f.page->setAppStoreService(std::make_shared<AppStoreService>(AppStoreService::Options{.baseUrl = base}));
        f.page->addBlock(int(BlockType::wait));
        f.answerer.answerNext(DialogPurpose::confirm, true);
        runTask(f.page->uploadAppFlow());
        QVERIFY2(f.notices.last().startsWith(QStringLiteral("上传出错: ")), qPrintable(f.notices.last()));
        QVERIFY(!f.notices.last().contains(QStringLiteral("成功")));
    }

    // "新建程序": at once without blocks, else only after "确定".
    void newProgram()
    {
        Fixture f;
        f.page->setNameText(QStringLiteral("abc"));
        runTask(f.page->newProgramFlow());
        QCOMPARE(f.answerer.count(), 0);
        QCOMPARE(f.page->nameText(), QStringLiteral("新程序"));
        f.page->addBlock(int(BlockType::wait));
        f.answerer.answerNext(DialogPurpose::confirm, false);
        runTask(f.page->newProgramFlow());
        QCOMPARE(f.page->blockCount(), 1);
        QCOMPARE(f.lastDialogMessage(), QStringLiteral("当前程序尚未保存，确定要新建吗？"));
        f.clock.advance(1000);
        f.answerer.answerNext(DialogPurpose::confirm, true);
        runTask(f.page->newProgramFlow());
        QCOMPARE(f.page->blockCount(), 0);
        QCOMPARE(f.page->selectedIndexValue(), -1);
        QCOMPARE(f.page->program().id(), QString::number(f.clock.nowMs()));
        QCOMPARE(f.page->program().author(), QStringLiteral("Anonymous"));
    }

    // Exit: one dialog however often back is pressed; its text follows the zero-gravity flag;
    // cancel keeps the page, the other choices leave it ("切回普通模式" after normal mode).
    void exitChoices_data()
    {
        QTest::addColumn<QVariant>("choice");
        QTest::addColumn<bool>("leaves");
        QTest::addColumn<int>("commands");
        QTest::newRow("dismissed") << QVariant() << false << 0;
        QTest::newRow("取消") << QVariant(0) << false << 0;
        QTest::newRow("直接退出") << QVariant(1) << true << 0;
        QTest::newRow("切回普通模式") << QVariant(2) << true << 3;  // normal_mode and the two joints
    }
    void exitChoices()
    {
        QFETCH(QVariant, choice);
        QFETCH(bool, leaves);
        QFETCH(int, commands);
        Fixture f;
        f.scope.get(jointStatesProvider).updateAll(pageJointsAt({{1, 0.5}, {3, 1.0}}));
        f.page->toggleZeroGravityMode();
        f.link->takeCommands();
        QSignalSpy leave(f.page.get(), &BlockProgrammingScreenState::leaveRequested);
        f.page->exitScreen();
        f.page->exitScreen();
        QTRY_COMPARE(f.answerer.count(), 1);
        QCOMPARE(f.lastDialogMessage(), QStringLiteral("当前处于零重力模式，退出页面前是否切换到普通模式？"));
        const QVariantList buttons = f.answerer.properties()[0].value(QStringLiteral("buttons")).toList();
        QStringList labels;
        for (const QVariant& b : buttons) {
            labels << b.toMap().value(QStringLiteral("label")).toString();
        }
        QCOMPARE(labels, (QStringList{"取消", "直接退出", "切回普通模式"}));
        f.page->exitScreen();
        QTest::qWait(10);
        QCOMPARE(f.answerer.count(), 1);
        f.answerer.last()->close(choice);
        if (leaves) {
            QTRY_COMPARE(leave.count(), 1);
        } else {
            QTest::qWait(200);
            QCOMPARE(leave.count(), 0);
            // Cancelled: the next request asks again.
            f.page->exitScreen();
            QTRY_COMPARE(f.answerer.count(), 2);
        }
        QCOMPARE(f.link->commands().size(), commands);
        QCOMPARE(f.page->zeroGravity(), commands == 0);
    }

    // The teaching page is pushed and waited for; a new recording is chosen for the selected
    // playTrajectory block, nothing changes when none was saved.
    void teachingReturn()
    {
        Fixture f;
        f.page->addBlock(int(BlockType::playTrajectory));
        QSignalSpy pushed(&f.navigator, &AppNavigator::routePushed);
        bool done = false;
        auto flow = [&]() -> QCoro::Task<void> {
            co_await f.page->openTrajectoryTeachingFlow();
            done = true;
        };
        auto task = flow();
        QCOMPARE(pushed.count(), 1);
        QCOMPARE(pushed[0][0].toUrl().fileName(), QStringLiteral("TrajectoryTeachingScreen.qml"));
        f.navigator.push(QUrl(QStringLiteral("qrc:/other.qml")));
        f.navigator.pop();
        QTest::qWait(20);
        QVERIFY(!done);
        f.navigator.pop();
        QTRY_VERIFY(done);
        QCOMPARE(f.page->program().blocks()[0].params().dump(), Block::getDefaultParams(BlockType::playTrajectory).dump());
        QVERIFY(f.notices.isEmpty());

        f.scope.get(savedTrajectoriesProvider).addTrajectory(QStringLiteral("old"), {{0, 0, 0, 0, 0, 0}});
        done = false;
        auto again = flow();
        f.scope.get(savedTrajectoriesProvider).addTrajectory(QStringLiteral("新轨迹"), {{0, 0, 0, 0, 0, 0}});
        f.navigator.pop();
        QTRY_VERIFY(done);
        QCOMPARE(f.page->program().blocks()[0].params().dump(),
                 std::string(R"({"trajectoryName":"新轨迹","trajectoryIndex":1})"));
        QCOMPARE(f.notices, QStringList{"已选中新录制的轨迹：新轨迹"});
    }
};

QUILLMOOR_TEST_MAIN(TestBlockPage)
#include "test_block_page.moc"
