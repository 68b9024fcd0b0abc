#pragma once

#include "services/trajectory_executor.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

// What the controls panel of one executor shows and does: progress and seek bar, play/pause,
// stop and the speed slider. Follows every change the executor reports.
class TrajectoryControlsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page that owns the executor")
    Q_PROPERTY(bool hasTrajectory READ hasTrajectory NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY changed)
    Q_PROPERTY(double speedScale READ speedScale NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
public:
    // `onStop` runs after the stop button stopped the executor.
    TrajectoryControlsState(AdaptiveTrajectoryExecutor* executor, std::function<void()> onStop,
                            QObject* parent = nullptr);

    // Below a minute "4.8s", from a minute on "1m 15s".
    static QString formatTime(double seconds);

    bool hasTrajectory() const;
    // currentIndex / point count, within 0..1.
    double fraction() const;
    QString timeText() const;
    QString percentText() const;
    bool running() const;
    bool stopEnabled() const;
    double speedScale() const;
    QString speedText() const;

    // The view calls these from user moves and taps only.
    Q_INVOKABLE void seek(double fraction);
    Q_INVOKABLE void playPause();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void setSpeedScale(double scale);

signals:
    void changed();

private:
    QPointer<AdaptiveTrajectoryExecutor> _executor;
    std::function<void()> _onStop;
};
