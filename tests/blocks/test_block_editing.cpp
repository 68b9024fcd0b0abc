/*
 * Tests block editing at two levels: a bare BlockListModel that is handed whole lists, and a page
 * state whose operations change a program and pass it on to its own model. The model compares a
 * new list with the one it holds, matching rows by block id, and emits one narrow signal when a
 * single edit explains the difference, otherwise a reset. ModelLog turns those signals into text,
 * and Page supplies a scope with a manual clock. Setters and recorders act on the selected block,
 * so a test adds or selects one first.
 */
#include "models/trajectory_choice.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "providers/saved_trajectories_provider.h"
#include "screens/block_list_model.h"
#include "screens/block_programming_screen.h"
#include "utils/block_extensions.h"
#include "utils/clock.h"
#include "support/test_class.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// Two calls with the same id and type give equal blocks, so lists built from ids differ only in
// membership and order, never in content.
Block block(const char* id, BlockType type = BlockType::wait)
{
    return Block(QString::fromUtf8(id), type, Block::getDefaultParams(type));
}

// Reads the ids through the model's role rather than from the program, so a model that has fallen
// behind its program shows up.
QStringList rowIds(const BlockListModel& model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row) {
        ids << model.index(row).data(BlockListModel::BlockIdRole).toString();
    }
    return ids;
}

// Every signal of the model as one line, in order.
struct ModelLog {
    QStringList lines;
    // The connections capture this and name no receiver, so they last as long as the model does.
    // The log must stay at one address, and the model must not signal once the log is gone;
    // declaring the log after the model gives that order.
    explicit ModelLog(BlockListModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) {
            lines << QStringLiteral("insert %1-%2").arg(a).arg(b);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) {
            lines << QStringLiteral("remove %1-%2").arg(a).arg(b);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex&, int a, int b, const QModelIndex&, int to) {
                             lines << QStringLiteral("move %1-%2 to %3").arg(a).arg(b).arg(to);
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
            lines << QStringLiteral("data %1-%2").arg(a.row()).arg(b.row());
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { lines << QStringLiteral("reset"); });
    }
};

// A page on a scope of its own, with a clock that stands still.
struct Page {
    // Members are destroyed from the bottom up: the state goes before the scope it works on, and
    // the scope before the clock it points to.
    ManualClock clock;
    ProviderScope scope;
    std::unique_ptr<BlockProgrammingScreenState> state;
    QStringList notices;

    Page()
    {
        // The clock is installed before the state exists, so block ids, which start from the
        // clock's time, come from the manual clock.
        scope.setClock(&clock);
        state = std::make_unique<BlockProgrammingScreenState>(scope);
        QObject::connect(state.get(), &BlockProgrammingScreenState::noticeShown,
                         [this](const QString& text) { notices << text; });
    }
    // Looks the block up in the current program at each call. Take a fresh reference after an edit
    // instead of keeping an old one. The index is not checked.
    const Json& params(int index) const { return state->program().blocks()[size_t(index)].params(); }
};

// Positions are in radians; the page turns them into degrees, so 0.5 reads as 28.6°. A joint that
// is not listed is absent from the state, which differs from being at zero.
JointStates jointsAt(std::initializer_list<std::pair<int, double>> positions)
{
    JointStates states;
    for (const auto& [joint, position] : positions) {
        states.insert(joint, MotorState{position, 0.0, 0.0, 1});
    }
    return states;
}

}  // namespace

// The block list model keyed by block id and the page's editing operations behind it.
class TestBlockEditing : public QObject {
    Q_OBJECT
private slots:
    // Each step from one list to the next is reported as the one change it is.
    void modelFollowsOneEditAtATime_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("expected");
        const QStringList abcd{"a", "b", "c", "d"};
        // The expected lines use the row numbers carried by the signals. Here e becomes row 4
        // behind rows 0 to 3, which gives "insert 4-4".
        QTest::newRow("append") << abcd << QStringList{"a", "b", "c", "d", "e"} << QStringList{"insert 4-4"};
        QTest::newRow("insert first") << abcd << QStringList{"e", "a", "b", "c", "d"} << QStringList{"insert 0-0"};
        QTest::newRow("delete middle") << abcd << QStringList{"a", "c", "d"} << QStringList{"remove 1-1"};
        QTest::newRow("delete last") << abcd << QStringList{"a", "b", "c"} << QStringList{"remove 3-3"};
        // The move's destination counts the rows before the moved one is taken out.
        QTest::newRow("move down") << abcd << QStringList{"b", "c", "a", "d"} << QStringList{"move 0-0 to 3"};
        // The destination 4 equals the row count and means behind the last row.
        QTest::newRow("move to end") << abcd << QStringList{"b", "c", "d", "a"} << QStringList{"move 0-0 to 4"};
        // Moving up needs no such allowance: d leaves row 3 and lands before row 1, which is also
        // its final row.
        QTest::newRow("move up") << abcd << QStringList{"a", "d", "b", "c"} << QStringList{"move 3-3 to 1"};
        // A swap could equally be told as b moving up from row 1 to 0. The model's choice is a
        // moving down, before the old row 2.
        QTest::newRow("swap neighbours") << abcd << QStringList{"b", "a", "c", "d"} << QStringList{"move 0-0 to 2"};
        // Two separate swaps cannot be expressed as one insert, remove or move, so the model falls
        // back to a reset, as it does when the lists have nothing in common.
        QTest::newRow("two changes reset") << abcd << QStringList{"b", "a", "d", "c"} << QStringList{"reset"};
        QTest::newRow("new program") << abcd << QStringList{"x"} << QStringList{"reset"};
    }
    void modelFollowsOneEditAtATime()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, expected);
        const auto make = [](const QStringList& ids) {
            std::vector<Block> list;
            for (const QString& id : ids) {
                list.push_back(block(id.toUtf8().constData()));
            }
            return list;
        };
        BlockListModel model;
        // The tester follows the model's signals and checks that rows and indexes stay consistent
        // with them; in this mode a violation is a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setBlocks(make(before));
        // Attached after the first fill, so the log holds only the step from before to after.
        ModelLog log(model);
        model.setBlocks(make(after));
        QCOMPARE(log.lines, expected);
        QCOMPARE(rowIds(model), after);
    }

    // A parameter edit in a long program is one dataChanged of one row; the marks of the
    // selection touch only the rows whose marks change.
    void oneEditIsOneRow()
    {
        std::vector<Block> list;
        for (int i = 0; i < 500; ++i) {
            list.push_back(block(std::to_string(i).c_str()));
        }
        BlockListModel model;
        model.setBlocks(list);
        ModelLog log(model);
        // copyWith keeps the id, so the model matches the row and sees only changed content. A new
        // id here would look like a replaced block.
        list[321] = list[321].copyWith(Json{{"seconds", 2.5}});
        model.setBlocks(list);
        QCOMPARE(log.lines, QStringList{"data 321-321"});
        QCOMPARE(model.index(321).data(BlockListModel::DescriptionRole).toString(), QStringLiteral("2.5秒"));
        log.lines.clear();
        // The second argument marks the row as executing. Selecting 7 changes row 7. Going to 9
        // takes the mark from 7 and gives it to 9, which makes two lines. Clearing the executing
        // mark changes row 9 alone, so four lines result.
        model.setSelection(7, false);
        model.setSelection(9, true);
        model.setSelection(9, false);
        QCOMPARE(log.lines, (QStringList{"data 7-7", "data 7-7", "data 9-9", "data 9-9"}));
        QVERIFY(!model.index(9).data(BlockListModel::ExecutingRole).toBool());
        QVERIFY(model.index(9).data(BlockListModel::SelectedRole).toBool());
    }

    // An editor change on the page reaches the model as its one row, the rest of the program
    // untouched, and an unchanged value reports nothing.
    void pageEditIsOneRow()
    {
        Page page;
        for (int i = 0; i < 40; ++i) {
            // Only block 17 is a wait block, the kind that setWaitSeconds accepts.
            page.state->addBlock(int(i == 17 ? BlockType::wait : BlockType::gripper));
        }
        // This has to be a copy: a reference would follow the program through the edit and the
        // comparison below would compare it with itself.
        const std::vector<Block> before = page.state->program().blocks();
        page.state->selectBlock(17);
        // Attached after selectBlock, because moving the selection marks emits dataChanged as
        // well.
        ModelLog log(*page.state->blocks());
        QSignalSpy changed(page.state.get(), &BlockProgrammingScreenState::programChanged);
        page.state->setWaitSeconds(2.5);
        QCOMPARE(log.lines, QStringList{"data 17-17"});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(page.params(17)["seconds"].get<double>(), 2.5);
        QCOMPARE(page.state->blocks()->index(17).data(BlockListModel::DescriptionRole).toString(),
                 QStringLiteral("2.5秒"));
        const std::vector<Block>& after = page.state->program().blocks();
        QCOMPARE(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            QVERIFY2(i == 17 || after[i] == before[i], qPrintable(QString::number(i)));
        }
        QCOMPARE(after[17].id(), before[17].id());
        QCOMPARE(rowIds(*page.state->blocks()).size(), 40);

        log.lines.clear();
        // The same value again must not reach the model; otherwise an editor that echoes its value
        // back would cause needless updates.
        page.state->setWaitSeconds(2.5);
        QCOMPARE(log.lines, QStringList{});
        QCOMPARE(page.params(17)["seconds"].get<double>(), 2.5);
    }

    // Whoever reads the editors when the program changes (the view does) finds the selection
    // inside the program: deleting the selected last block, loading a shorter program.
    void selectionStaysInsideTheProgram()
    {
        Page page;
        for (int i = 0; i < 3; ++i) {
            page.state->addBlock(int(BlockType::wait));
        }
        // Checked inside the signal handler and kept false once it fails. An index that is stale
        // only during the signal would already be corrected by the time the calls below return.
        bool inside = true;
        QObject::connect(page.state.get(), &BlockProgrammingScreenState::programChanged, [&] {
            inside = inside && page.state->selectedIndexValue() < page.state->blockCount();
            // Building the editor values here proves that they can be read in the middle of a
            // change.
            page.state->editor();
        });
        page.state->selectBlock(2);
        page.state->deleteSelectedBlock();
        QVERIFY(inside);
        QCOMPARE(page.state->selectedIndexValue(), -1);
        page.state->selectBlock(1);
        // Index 1 was valid in the old program but lies outside the new one, which has only row 0,
        // so the selection has to be dropped before programChanged is emitted.
        page.state->setProgramText(QStringLiteral(R"({"id":"p","name":"n","blocks":[{"id":"a","type":"wait","params":{}}]})"));
        QVERIFY(inside);
        QCOMPARE(page.state->blockCount(), 1);
        QCOMPARE(page.state->selectedIndexValue(), -1);
        // With nothing selected the editor reports type -1, the value a view can use to show no
        // editor.
        QCOMPARE(page.state->editor().value(QStringLiteral("type")).toInt(), -1);
    }

    // The page adds, deletes and reorders through the model and keeps the selection the user
    // expects: an added or moved block is selected, a deleted one clears the selection.
    void pageEditsAndSelection()
    {
        Page page;
        BlockListModel* model = page.state->blocks();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int type : {0, 3, 2, 5}) {
            page.state->addBlock(type);
        }
        QCOMPARE(page.state->selectedIndexValue(), 3);
        QCOMPARE(page.state->blockCount(), 4);
        // Ids are unique even when the clock stands still.
        const QStringList ids = rowIds(*model);
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 4);
        // The first id is the clock's time itself. The following blocks are added at the same time
        // and still need ids of their own, because the model keys its rows by them.
        QCOMPARE(ids.first(), QString::number(page.clock.nowMs()));

        ModelLog log(*model);
        page.state->reorderBlocks(0, 3);  // down: lands before the old index 3
        QCOMPARE(rowIds(*model), (QStringList{ids[1], ids[2], ids[0], ids[3]}));
        QCOMPARE(page.state->selectedIndexValue(), 2);
        // The order is now 1, 2, 0, 3 in terms of the ids as added. Taking row 3 to the front
        // gives 3, 1, 2, 0.
        page.state->reorderBlocks(3, 0);  // up
        QCOMPARE(rowIds(*model), (QStringList{ids[3], ids[1], ids[2], ids[0]}));
        QCOMPARE(page.state->selectedIndexValue(), 0);
        // The filter leaves out the dataChanged lines that come from the selection following the
        // moved block.
        QCOMPARE(log.lines.filter(QStringLiteral("move")), (QStringList{"move 0-0 to 3", "move 3-3 to 0"}));
        QVERIFY(model->index(0).data(BlockListModel::SelectedRole).toBool());

        // Row 0 is selected and row 1 is deleted, yet the selection is cleared: a delete does not
        // keep it on another block.
        page.state->deleteBlock(1);
        QCOMPARE(page.state->selectedIndexValue(), -1);
        QCOMPARE(rowIds(*model), (QStringList{ids[3], ids[2], ids[0]}));
        // Both values lie just outside the rows 0 to 2. Deleting or moving from there must do
        // nothing.
        for (int bad : {-1, 3}) {
            page.state->deleteBlock(bad);
            page.state->reorderBlocks(bad, 0);
        }
        QCOMPARE(page.state->blockCount(), 3);
        // Row 0 now holds the block that was added last, with type 5, and it has kept its default
        // parameters through the moves.
        QCOMPARE(page.state->program().blocks()[0].params().dump(), Block::getDefaultParams(BlockType::backToZero).dump());
        // Ids stay unique after the clock moves back (rows are keyed by them).
        page.clock.advance(-5000);
        // The clock now reads earlier than when the other ids were made, so a new id cannot rely
        // on time moving forward.
        page.state->addBlock(1);
        const QStringList after = rowIds(*model);
        QCOMPARE(QSet<QString>(after.begin(), after.end()).size(), 4);
    }

    // Joint numbers stay integers in the file and angles stay reals, whole or not; an edit of a
    // multi-joint block's single-joint fields drops "allJoints".
    void typedSettersKeepKinds()
    {
        Page page;
        page.state->addBlock(int(BlockType::moveJoint));
        page.state->setJointId(3);
        // The whole number 30 must be written as 30.0, while the joint id stays 3 without a
        // decimal point; the file text below checks both.
        page.state->setJointAngle(30);
        const QByteArray file = page.state->program().serialize();
        QVERIFY2(file.contains(R"("params":{"jointId":3,"position":30.0})"), file.constData());
        QCOMPARE(page.state->program().blocks()[0].description(), QStringLiteral("J3 → 30.0°"));

        page.scope.get(jointStatesProvider).updateAll(jointsAt({{1, 0.5}, {2, 1.0}}));
        page.state->recordAllJoints();
        QVERIFY(page.params(0).contains("allJoints"));
        page.state->setJointAngle(-12.5);
        QVERIFY(!page.params(0).contains("allJoints"));
        // Recording all joints had also set the single-joint fields to joint 1, which is why the
        // id is no longer 3. The setter then replaced the position and removed allJoints.
        QCOMPARE(page.params(0).dump(), std::string(R"({"jointId":1,"position":-12.5})"));

        page.state->addBlock(int(BlockType::moveToPose));
        page.state->setPoseAxis(2, 100);
        page.state->setPlanMode(QStringLiteral("cartesian"));
        // An unknown plan mode is ignored, so the cartesian mode set before it stays.
        page.state->setPlanMode(QStringLiteral("<b>other</b>"));
        QCOMPARE(page.params(1).dump(),
                 std::string(R"({"x":0.0,"y":0.0,"z":100.0,"qw":1.0,"qx":0.0,"qy":0.0,"qz":0.0,"planMode":"cartesian"})"));
        // A block's colour depends on its parameters as well as its type: the cartesian plan mode
        // gives a colour other than the type's own.
        QCOMPARE(block_extensions::blockColor(page.state->program().blocks()[1]), QColor(0xFF5722));
        QCOMPARE(block_extensions::typeColor(BlockType::moveToPose), QColor(0x9C27B0));
        // A setter of another kind leaves the selected block alone.
        page.state->setWaitSeconds(3);
        page.state->setJointId(2);
        QCOMPARE(page.params(1)["z"].dump(), std::string("100.0"));
        QCOMPARE(page.state->blockCount(), 2);
    }

    // Recorders: five decimals of pi, joints that the live state lacks are left out, notices.
    void recorders()
    {
        Page page;
        // Nothing is selected and no live data exists yet. The notices at the end show that the
        // recorders complain about the absent data first, before they ask for a suitable block.
        page.state->recordAllJoints();
        page.state->recordCurrentPose();
        page.state->addBlock(int(BlockType::wait));
        // Joint 2 uses the same five decimals of pi as the conversion, so it comes out as exactly
        // -90.0; a more precise pi would leave a small remainder. Joint 4 is left out on purpose
        // for the checks below.
        page.scope.get(jointStatesProvider).updateAll(
            jointsAt({{1, 0.1}, {2, -3.14159 / 2}, {3, 0.3}, {5, 0.5}, {6, 0.6}}));
        page.state->recordAllJoints();
        // Joint 4 has no live value, so the notice names that joint even though the selected block
        // is a wait block.
        page.state->recordJointAngle(4);
        page.state->addBlock(int(BlockType::moveJoint));
        page.state->recordAllJoints();
        const Json& all = page.params(1)["allJoints"];
        QCOMPARE(all.size(), size_t(5));
        QVERIFY(!all.contains("4"));
        QCOMPARE(all["2"].get<double>(), -90.0);
        // The single-joint position takes the value of joint 1, next to the five entries in
        // allJoints.
        QCOMPARE(page.params(1)["position"].get<double>(), 0.1 * 180.0 / 3.14159);
        QCOMPARE(page.state->program().blocks()[1].description(), QStringLiteral("联动姿态: 5 关节"));
        page.state->recordJointAngle(3);
        // Recording one joint replaces the parameters as a whole, so allJoints is gone. A leftover
        // would still make the block a multi-joint one.
        QCOMPARE(page.params(1).dump(), Json({{"jointId", 3}, {"position", 0.3 * 180.0 / 3.14159}}).dump());
        // The readouts cover six joints in order. An absent joint keeps its place with a dash, so
        // the later ones do not shift.
        QCOMPARE(page.state->jointReadouts(),
                 (QStringList{"5.7°", "-90.0°", "17.2°", "--°", "28.6°", "34.4°"}));

        page.state->addBlock(int(BlockType::moveToPose));
        page.state->recordCurrentPose();
        QCOMPARE(page.state->poseReadouts(), (QStringList{"--", "--", "--"}));
        Pose pose;
        // Positions are multiplied by 1000 on recording, so 0.25 becomes 250.0 in the block.
        pose.x = 0.25;
        pose.y = -0.1;
        pose.z = 0.3;
        // Differs from the block's default of 1.0, so the check on qw below can tell a kept
        // orientation from an overwritten one.
        pose.qw = 0;
        page.scope.set(endEffectorPoseProvider, std::optional<Pose>(pose));
        page.state->recordCurrentPose();
        QCOMPARE(page.params(2)["x"].get<double>(), 250.0);
        QCOMPARE(page.params(2)["y"].get<double>(), -100.0);
        QCOMPARE(page.params(2)["qw"].get<double>(), 1.0);  // orientation kept
        QCOMPARE(page.state->poseReadouts(), (QStringList{"250", "-100", "300"}));
        // Eight recorder calls give eight notices, one for each call in the order made, whether it
        // succeeded or not. Adding blocks contributes none.
        QCOMPARE(page.notices,
                 (QStringList{"无法获取当前关节角度", "无法获取当前位姿", "请先选择一个关节移动积木", "无法获取关节4 当前角度",
                              "已记录所有关节当前角度", "已记录J3 当前角度", "无法获取当前位姿", "已记录当前位姿"}));
    }

    // The picker and the run choose the same entry: an integer index inside the list, else the
    // first entry of the name, else none.
    void pickerRule_data()
    {
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<int>("chosen");
        // The saved names are a, b, a. The index 1 points at b although the name says a, so a
        // valid index wins over the name.
        QTest::newRow("index") << QByteArray(R"({"trajectoryIndex":1,"trajectoryName":"a"})") << 1;
        // Index 7 is past the three entries, so the name decides and b is found at 1.
        QTest::newRow("stale index, name") << QByteArray(R"({"trajectoryIndex":7,"trajectoryName":"b"})") << 1;
        QTest::newRow("-1, name of the second") << QByteArray(R"({"trajectoryIndex":-1,"trajectoryName":"b"})") << 1;
        QTest::newRow("name repeated: first") << QByteArray(R"({"trajectoryName":"a"})") << 0;
        // 2.0 is a real number in JSON and is not accepted as an index, although entry 2 exists.
        QTest::newRow("whole real index") << QByteArray(R"({"trajectoryIndex":2.0,"trajectoryName":""})") << -1;
        QTest::newRow("index text") << QByteArray(R"({"trajectoryIndex":"2"})") << -1;
        // This is the largest unsigned 64-bit value. It does not fit a signed index, so it has to
        // be rejected by range and not narrowed into some other number.
        QTest::newRow("huge index") << QByteArray(R"({"trajectoryIndex":18446744073709551615})") << -1;
        QTest::newRow("unknown name") << QByteArray(R"({"trajectoryIndex":-1,"trajectoryName":"z"})") << -1;
        QTest::newRow("defaults") << QByteArray(R"({"trajectoryName":"","trajectoryIndex":-1})") << -1;
    }
    void pickerRule()
    {
        QFETCH(QByteArray, params);
        QFETCH(int, chosen);
        Page page;
        const QList<JointFrame> frames{{0, 0, 0, 0, 0, 0}};
        for (const char* name : {"a", "b", "a"}) {
            page.scope.get(savedTrajectoriesProvider).addTrajectory(QString::fromUtf8(name), frames);
        }
        const Json p = Json::parse(params.toStdString());
        const std::optional<qsizetype> choice = chooseSavedTrajectory(p, page.scope.read(savedTrajectoriesProvider));
        QCOMPARE(choice ? int(*choice) : -1, chosen);

        const Program program(QStringLiteral("p"), QStringLiteral("p"), QStringLiteral("A"), std::nullopt,
                              {Block(QStringLiteral("1"), BlockType::playTrajectory, p)});
        // The parameters pass through serialized text, as they would from a file, so the
        // difference between 2 and 2.0 has to survive the round trip for the editor to agree with
        // the direct call.
        page.state->setProgramText(QString::fromUtf8(program.serialize()));
        page.state->selectBlock(0);
        const QVariantMap editor = page.state->editor();
        QCOMPARE(editor.value(QStringLiteral("trajectoryChoice")).toInt(), chosen);
        QCOMPARE(editor.value(QStringLiteral("trajectoryNote")).toString(),
                 chosen < 0 ? QStringLiteral("请选择一条示教轨迹后再运行程序。")
                            : QStringLiteral("运行时会按照示教页保存的轨迹点依次回放。"));
        // Showing the choice writes nothing back.
        QCOMPARE(page.state->program().blocks()[0].params().dump(), p.dump());
        // Entry 2 is the second one named a. The name alone would lead back to entry 0, so the
        // index must be stored along with it.
        page.state->chooseTrajectory(2);
        QCOMPARE(page.params(0)["trajectoryIndex"].dump(), std::string("2"));
        QVERIFY(page.params(0)["trajectoryIndex"].is_number_integer());
        QCOMPARE(page.params(0)["trajectoryName"].dump(), std::string("\"a\""));
    }

    // Editors show what a file holds, however far outside their ranges, and the state keeps it.
    void editorShowsFileValues()
    {
        Page page;
        const Program program = Program::deserialize(
            R"({"id":"p","name":"p","blocks":[)"
            R"({"id":"1","type":"moveJoint","params":{"jointId":9,"position":250.0}},)"
            R"({"id":"2","type":"setSpeed","params":{"mode":"turbo"}},)"
            R"({"id":"3","type":"moveToPose","params":{"planMode":"sideways","z":900}},)"
            R"({"id":"4","type":"moveJoint","params":{"jointId":2.0}}]})");
        page.state->setProgramText(QString::fromUtf8(program.serialize()));
        const auto show = [&](int index) {
            page.state->selectBlock(index);
            return page.state->editor();
        };
        // Joint 9 is not among the choices, so none is shown as chosen; the value is neither
        // clamped nor replaced.
        QCOMPARE(show(0).value(QStringLiteral("jointChoice")).toInt(), -1);
        QCOMPARE(show(0).value(QStringLiteral("angleText")).toString(), QStringLiteral("250.0°"));
        QCOMPARE(show(1).value(QStringLiteral("speedChoice")).toInt(), -1);
        QCOMPARE(show(2).value(QStringLiteral("planChoice")).toInt(), -1);
        // The file gives only z. The absent x and y are shown as 0, and 900 appears unchanged.
        QCOMPARE(show(2).value(QStringLiteral("axisTexts")).toStringList(), (QStringList{"0", "0", "900"}));
        // As with the trajectory index, the real number 2.0 does not count as joint 2.
        QCOMPARE(show(3).value(QStringLiteral("jointChoice")).toInt(), -1);
        // Selecting the blocks and building their editors must not have written defaults or
        // corrected values back into the program.
        QCOMPARE(page.state->program().blocks(), program.blocks());
    }
};

QUILLMOOR_TEST_MAIN(TestBlockEditing)
#include "test_block_editing.moc"
