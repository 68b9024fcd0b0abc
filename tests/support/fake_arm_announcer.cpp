/*
 * Publishes the fake arm's TXT attributes as a service and republishes them when the arm's display
 * name changes. The attributes are read from the arm each time, so the arm stays the one source.
 * It is held by reference and has to outlive the announcer.
 */
#include "fake_arm_announcer.h"

#include "avahi_service_publisher.h"

// The version is declared before the publisher and so is set first; the publisher's initialiser
// already reads it.
FakeArmAnnouncer::FakeArmAnnouncer(FakeArm& arm, QString serviceName, QString swVersion, QObject* parent)
    : QObject(parent),
      _arm(arm),
      _swVersion(std::move(swVersion)),
      _publisher(std::make_unique<AvahiServicePublisher>(std::move(serviceName), QStringLiteral("_armcontrol._tcp"),
                                                         arm.options().controlPort, arm.announcementTxt(_swVersion)))
{
    // The service's host resolves to the address the arm is bound to, as its TXT "ip" says:
    // the daemon's own host name would resolve to another loopback address.
    const QHostAddress address = arm.options().host;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        _publisher->setHost(QStringLiteral("fake-arm-") + address.toString().replace(QLatin1Char('.'), QLatin1Char('-')),
                            address);
    }
    connect(&arm, &FakeArm::displayNameChanged, this, [this] { refresh(); });
}

// Defined here because the header knows the publisher only by a forward declaration, and
// unique_ptr needs the full type to delete it.
FakeArmAnnouncer::~FakeArmAnnouncer() = default;

void FakeArmAnnouncer::start()
{
    _publisher->start();
}

void FakeArmAnnouncer::stop()
{
    _publisher->stop();
}

bool FakeArmAnnouncer::isEstablished() const
{
    return _publisher->isEstablished();
}

void FakeArmAnnouncer::refresh(const QMap<QString, QString>& extra)
{
    QMap<QString, QString> txt = _arm.announcementTxt(_swVersion);
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        // An extra entry replaces the arm's own. Extras are not remembered: the next name change
        // publishes without them.
        txt.insert(it.key(), it.value());
    }
    _publisher->updateTxt(txt);
}

QString FakeArmAnnouncer::serviceName() const
{
    return _publisher->name();
}
