#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

// One network interface as the address lookup sees it.
struct InterfaceAddresses {
    QString name;
    QList<QHostAddress> addresses;
};

// The computer's LAN IPv4 address for the headset: first a 192.168. address on an interface
// whose name looks like Wi-Fi or Ethernet (and not like a proxy, Bluetooth or loopback), else
// the first IPv4 address that is not a loopback one. Linux names (wlp2s0, enp3s0) match no name
// rule, so there the second pass decides.
std::optional<QString> pickLocalIPv4(const QList<InterfaceAddresses>& interfaces);

// The interfaces of this computer, in the order the system lists them.
QList<InterfaceAddresses> systemInterfaces();
