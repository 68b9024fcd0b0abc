/*
 * Exercises TrajectoryEditorState alone, with callbacks in place of the page. A test sets field
 * texts, the mode and the speed preset, then calls preview() or generate(), which either hands
 * over a Trajectory or reports an error message. The point counts and durations pin the planner's
 * results for the default fields, so a change to defaults, presets or planning shows up here.
 */
#include "widgets/trajectory_editor.h"
#include "support/test_class.h"

#include <QTest>

#include <memory>

namespace {

// An editor whose callbacks record what they were handed.
struct Fixture {
    // Null means that the callback has not run, so tests read these pointers as flags. They stand
    // before the editor because its callbacks write to them.
    std::shared_ptr<const Trajectory> generated;
    std::shared_ptr<const Trajectory> previewed;
    QStringList errors;
    TrajectoryEditorState editor{TrajectoryEditorState::Mode::Circle,
                                 [this](std::shared_ptr<const Trajectory> t) { generated = std::move(t); },
                                 [this](std::shared_ptr<const Trajectory> t) { previewed = std::move(t); },
                                 [this](const QString& message) { errors.append(message); }};
};

}  // namespace

class TestTrajectoryEditor : public QObject {
    Q_OBJECT
private slots:
    void defaultsPreviewTheArc()
    {
        Fixture f;
        QCOMPARE(f.editor.speedMode(), QStringLiteral("normal"));
        f.editor.preview();
        QVERIFY(f.previewed);
        QVERIFY(!f.generated);
        QCOMPARE(f.previewed->points.size(), size_t(33));
        // The expected time is given to three decimals, and the tolerance is half of the last one.
        QVERIFY(qAbs(f.previewed->totalDuration() - 6.338) < 0.0005);
        // The name carries the radius in metres: the field's 40 mm becomes 0.04m.
        QCOMPARE(f.previewed->name, QStringLiteral("Circle_0.04m"));
        f.editor.generate();
        QVERIFY(f.generated);
        // Each press makes its own trajectory.
        QVERIFY(f.generated != f.previewed);
    }

    void lineWithEachPreset_data()
    {
        QTest::addColumn<int>("speedIndex");
        QTest::addColumn<int>("points");
        QTest::addColumn<double>("duration");
        // The same line at three speeds. Points follow the duration at roughly 0.2 s each: 14.171
        // s over 71 gaps, 4.757 s over 24 and 2.913 s over 15.
        QTest::newRow("安全") << 0 << 72 << 14.171;
        QTest::newRow("普通") << 1 << 25 << 4.757;
        QTest::newRow("运动") << 2 << 16 << 2.913;
    }
    void lineWithEachPreset()
    {
        QFETCH(int, speedIndex);
        QFETCH(int, points);
        QFETCH(double, duration);
        Fixture f;
        f.editor.selectMode(int(TrajectoryEditorState::Mode::Line));
        f.editor.selectSpeedMode(speedIndex);
        f.editor.generate();
        QVERIFY(f.generated);
        QCOMPARE(int(f.generated->points.size()), points);
        QVERIFY(qAbs(f.generated->totalDuration() - duration) < 0.0005);
    }

    void fullTurnEndsWhereItStarts()
    {
        Fixture f;
        f.editor.setText(QStringLiteral("endAngle"), QStringLiteral("360"));
        f.editor.generate();
        QVERIFY(f.generated);
        // Ten points more than the default arc's 33, since the longer way takes more time.
        QCOMPARE(f.generated->points.size(), size_t(43));
        const PathPoint& first = f.generated->points.front().pose;
        const PathPoint& last = f.generated->points.back().pose;
        // Start and end are separate points that may differ by rounding, so they are compared to
        // within 0.01 mm.
        QVERIFY(qAbs(first.x - last.x) < 1e-5 && qAbs(first.y - last.y) < 1e-5);
    }

    // What a field may hold: a decimal with sign, exponent or blanks; nothing else.
    void fieldTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("letters") << "abc" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("nan") << "nan" << false;
        QTest::newRow("inf") << "inf" << false;
        QTest::newRow("-inf") << "-inf" << false;
        // Well formed, but beyond the range of a double.
        QTest::newRow("overflow") << "1e999" << false;
        QTest::newRow("markup") << "<b>1</b>" << false;
        QTest::newRow("blanks") << " 12 " << true;
        QTest::newRow("sign and decimals") << "-12.5" << true;
        QTest::newRow("exponent") << "1.2e1" << true;
    }
    void fieldTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        Fixture f;
        // The text is stored as typed, whatever it holds; it is judged when preview() or
        // generate() reads it.
        f.editor.setText(QStringLiteral("centerX"), text);
        f.editor.preview();
        f.editor.generate();
        QCOMPARE(bool(f.previewed), accepted);
        QCOMPARE(bool(f.generated), accepted);
        if (accepted) {
            QVERIFY(f.errors.isEmpty());
        } else {
            // One error from each of the two calls, so a refused preview does not silence the next
            // attempt.
            QCOMPARE(f.errors.size(), 2);
            QVERIFY(f.errors.first().startsWith(QStringLiteral("参数错误: ")));
        }
    }

    void modeSwitchKeepsBothSetsAndAFreshEditorHasDefaults()
    {
        Fixture f;
        f.editor.setText(QStringLiteral("radius"), QStringLiteral("30"));
        f.editor.selectMode(int(TrajectoryEditorState::Mode::Line));
        f.editor.setText(QStringLiteral("lineEndX"), QStringLiteral("450"));
        f.editor.selectMode(int(TrajectoryEditorState::Mode::Circle));
        QCOMPARE(f.editor.text(QStringLiteral("radius")), QStringLiteral("30"));
        // The line's field can be read while the circle is selected, as both sets stay stored
        // under their own keys.
        QCOMPARE(f.editor.text(QStringLiteral("lineEndX")), QStringLiteral("450"));
        // 7 matches no mode and must leave the current one as it is.
        f.editor.selectMode(7);
        QCOMPARE(f.editor.mode(), TrajectoryEditorState::Mode::Circle);

        // Built while the edited editor is still alive, which shows that the texts belong to one
        // editor and are not shared.
        Fixture fresh;
        QCOMPARE(fresh.editor.text(QStringLiteral("radius")), QStringLiteral("40"));
        QCOMPARE(fresh.editor.speedMode(), QStringLiteral("normal"));
        QCOMPARE(fresh.editor.fieldKeys().size(), 15);
    }

    // A negative radius reads fine and gives the empty arc; the host decides what to do with it.
    void negativeRadiusGivesAnEmptyTrajectory()
    {
        Fixture f;
        f.editor.setText(QStringLiteral("radius"), QStringLiteral("-40"));
        f.editor.generate();
        // The callback gets a real trajectory without points, not a null pointer, so a host has to
        // look at the points to notice the empty arc.
        QVERIFY(f.generated);
        QVERIFY(f.generated->points.empty());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestTrajectoryEditor)
#include "test_trajectory_editor.moc"
