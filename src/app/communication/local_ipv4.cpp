/*
 * Chooses one IPv4 address from a snapshot of the network interfaces. The choice works only on the
 * list it is given, so it can run on made-up interfaces, and list order settles ties.
 */
#include "communication/local_ipv4.h"

#include <QNetworkInterface>

namespace {

// Case counts, which is why the caller lists both "WLAN" and "wlan".
bool containsAny(const QString& name, std::initializer_list<const char*> parts)
{
    for (const char* part : parts) {
        if (name.contains(QString::fromUtf8(part), Qt::CaseSensitive)) {
            return true;
        }
    }
    return false;
}

bool usableIPv4(const QHostAddress& address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback();
}

}  // namespace

std::optional<QString> pickLocalIPv4(const QList<InterfaceAddresses>& interfaces)
{
    for (const InterfaceAddresses& iface : interfaces) {
        // An excluded word beats a wanted one: "Bluetooth WLAN" is skipped here.
        if (containsAny(iface.name, {"Clash", "cfw", "蓝牙", "Bluetooth", "Loopback"})
            || !containsAny(iface.name, {"Wi-Fi", "WLAN", "wlan", "en0", "eth"})) {
            continue;
        }
        for (const QHostAddress& address : iface.addresses) {
            if (usableIPv4(address) && address.toString().startsWith(QLatin1String("192.168."))) {
                return address.toString();
            }
        }
    }
    for (const InterfaceAddresses& iface : interfaces) {
        for (const QHostAddress& address : iface.addresses) {
            if (usableIPv4(address)) {
                return address.toString();
            }
        }
    }
    // Reached for an empty list or one holding only IPv6 and loopback addresses.
    return std::nullopt;
}

QList<InterfaceAddresses> systemInterfaces()
{
    QList<InterfaceAddresses> list;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        InterfaceAddresses entry{iface.name(), {}};
        for (const QNetworkAddressEntry& address : iface.addressEntries()) {
            entry.addresses.append(address.ip());
        }
        // Interfaces without addresses stay in the list; both passes simply find nothing in them.
        list.append(entry);
    }
    return list;
}
