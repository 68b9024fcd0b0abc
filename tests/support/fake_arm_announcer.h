#pragma once

#include "fake_arm.h"

#include <QObject>

#include <memory>

class AvahiServicePublisher;

// Announces a FakeArm as "_armcontrol._tcp" through the Avahi daemon (loopback interface
// only), on a host name of its own that resolves to the arm's address, and keeps its TXT
// attributes in step with the arm's name.
class FakeArmAnnouncer : public QObject {
    Q_OBJECT
public:
    FakeArmAnnouncer(FakeArm& arm, QString serviceName, QString swVersion = QStringLiteral("1.0.0"),
                     QObject* parent = nullptr);
    ~FakeArmAnnouncer() override;

    // Throws std::runtime_error when no Avahi daemon answers.
    void start();
    void stop();
    bool isEstablished() const;
    // Re-announces the arm's TXT attributes, with `extra` entries on top.
    void refresh(const QMap<QString, QString>& extra = {});
    QString serviceName() const;

private:
    FakeArm& _arm;
    QString _swVersion;
    std::unique_ptr<AvahiServicePublisher> _publisher;
};
