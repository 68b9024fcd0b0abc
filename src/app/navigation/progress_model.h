#pragma once

#include <QObject>
#include <QString>

// What an open progress dialog shows, changed by its flow while the dialog is open.
class ProgressModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString headline READ headline WRITE setHeadline NOTIFY changed)
    Q_PROPERTY(QString detail READ detail WRITE setDetail NOTIFY changed)
    // 0 to 100; below 0 while not known.
    Q_PROPERTY(double percent READ percent WRITE setPercent NOTIFY changed)
public:
    explicit ProgressModel(QString headline = {}, QString detail = {}, double percent = -1, QObject* parent = nullptr)
        : QObject(parent), _headline(std::move(headline)), _detail(std::move(detail)), _percent(percent)
    {
    }

    QString headline() const { return _headline; }
    QString detail() const { return _detail; }
    double percent() const { return _percent; }
    void setHeadline(const QString& value);
    void setDetail(const QString& value);
    void setPercent(double value);

signals:
    void changed();

private:
    QString _headline;
    QString _detail;
    double _percent;
};
