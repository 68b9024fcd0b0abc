#pragma once

#include "trajectory/trajectory.h"
#include "trajectory/velocity_constraints.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

// The trajectory form of the pose page: an arc or a line in millimetres and degrees, a speed
// preset, and the two buttons that generate a trajectory for the host. Its entries live only as
// long as this state: the host makes a fresh one each time it shows the editor.
class TrajectoryEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page that hosts the editor")
    Q_PROPERTY(int mode READ modeIndex NOTIFY changed)
    Q_PROPERTY(int speedMode READ speedModeIndex NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsReset)
public:
    // QML reaches enum values only by names that begin with a capital.
    enum class Mode { Circle, Line };
    Q_ENUM(Mode)

    using TrajectoryCallback = std::function<void(std::shared_ptr<const Trajectory>)>;
    using NoticeCallback = std::function<void(const QString&)>;

    // The field keys, in the order of the form.
    static const QStringList& fieldKeys();
    // "safe", "normal" and "sport"; anything else counts as "normal".
    static VelocityConstraints constraintsFor(const QString& speedMode);

    TrajectoryEditorState(Mode initialMode, TrajectoryCallback onGenerate, TrajectoryCallback onPreview,
                          NoticeCallback onError, QObject* parent = nullptr);

    Mode mode() const { return _mode; }
    int modeIndex() const { return int(_mode); }
    QString speedMode() const { return _speedMode; }
    // 0 "safe", 1 "normal", 2 "sport": the order of the segments.
    int speedModeIndex() const;
    // The field texts by key.
    QVariantMap texts() const { return _texts; }
    QString text(const QString& key) const { return _texts.value(key).toString(); }

    Q_INVOKABLE void selectMode(int mode);
    Q_INVOKABLE void selectSpeedMode(int index);
    // What the operator typed; nothing is read until a button is pressed.
    Q_INVOKABLE void setText(const QString& key, const QString& text);
    // "预览轨迹" and "开始执行".
    Q_INVOKABLE void preview();
    Q_INVOKABLE void generate();

    // The trajectory of the present entries; none after the red notice "参数错误: …".
    std::shared_ptr<const Trajectory> generateTrajectory();

signals:
    void changed();
    // The texts were set from outside the fields (only at the start).
    void textsReset();

private:
    // Throws TrajectoryGenerationError naming the field when its text is not a finite number.
    double read(const QString& key) const;

    Mode _mode;
    QString _speedMode = QStringLiteral("normal");
    QVariantMap _texts;
    TrajectoryCallback _onGenerate;
    TrajectoryCallback _onPreview;
    NoticeCallback _onError;
};
