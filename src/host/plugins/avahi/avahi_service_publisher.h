#pragma once

#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

struct AvahiClient;
struct AvahiEntryGroup;
class QtAvahiPoll;

// Announces one DNS-SD service through the Avahi daemon, on the loopback interface only
// (a fake arm must never be announced to a real network), IPv4.
class AvahiServicePublisher : public QObject {
    Q_OBJECT
public:
    AvahiServicePublisher(QString name, QString type, quint16 port, QMap<QString, QString> txt,
                          QObject* parent = nullptr);
    ~AvahiServicePublisher() override;

    // Before `start`: announce the service on a host "<label>.local" of its own whose address
    // record is `address` (IPv4), instead of on the daemon's host name.
    void setHost(QString label, QHostAddress address);
    // Connects to the daemon and publishes once it runs; throws std::runtime_error when no
    // daemon answers.
    void start();
    void stop();
    // Replaces the TXT attributes of the published service.
    void updateTxt(QMap<QString, QString> txt);

    bool isEstablished() const { return _established; }
    QString name() const { return _name; }

signals:
    void established();
    void failed(const QString& message);

private:
    friend struct AvahiPublisherCallbacks;
    void onClientRunning(AvahiClient* client);
    void publish(AvahiClient* client);

    QString _name;
    QString _type;
    quint16 _port;
    QString _hostLabel;
    QHostAddress _address;
    QMap<QString, QString> _txt;
    std::unique_ptr<QtAvahiPoll> _poll;
    AvahiClient* _client = nullptr;
    AvahiEntryGroup* _group = nullptr;
    bool _established = false;
};
