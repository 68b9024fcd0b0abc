#pragma once

#include "communication/local_ipv4.h"
#include "providers/core/provider_scope.h"
#include "utils/clock.h"

#include <QHostAddress>
#include <QList>

#include <chrono>
#include <functional>
#include <optional>

struct VrLinkTimings {
    std::chrono::milliseconds jointFeedback{100};
    std::chrono::milliseconds watchdog{10000};
    // A client silent for more whole seconds than this is dropped at the next watchdog tick.
    qint64 silenceLimitSeconds = 25;
    std::chrono::milliseconds beacon{1000};
    std::chrono::milliseconds bindRetry{2000};
    int bindAttempts = 5;
    // The server outlives the page by this long.
    std::chrono::milliseconds serverLinger{800};
    // A request head must arrive whole within this time.
    std::chrono::milliseconds requestHead{5000};
};

// Where and how the headset link runs; tests and the shot tools put in loopback addresses and
// their own interface list, so nothing leaves 127.0.0.0/8.
struct VrLinkSettings {
    quint16 port = 8899;
    quint16 beaconPort = 8898;
    // Bind the server and the beacon here instead of all IPv4 interfaces.
    std::optional<QHostAddress> bindAddress;
    // The beacon's destinations for the chosen address; none means the two broadcast addresses.
    std::function<QList<QHostAddress>(const QString& localIp)> beaconTargets;
    // The interfaces the address lookup sees; none means this computer's.
    std::function<QList<InterfaceAddresses>()> interfaces;
    // Wall clock for pongs, feedback times and the watchdog; none means the system clock.
    const Clock* clock = nullptr;
    VrLinkTimings timings;
};

// Where the server and the beacon bind: all IPv4 interfaces, so that a headset reaches the
// station on whichever interface it is, unless the settings name one address.
inline QHostAddress vrBindAddress(const VrLinkSettings& settings)
{
    return settings.bindAddress ? *settings.bindAddress : QHostAddress(QHostAddress::AnyIPv4);
}

// 255.255.255.255 and the /24 broadcast address of `localIp` (when it has four parts).
QList<QHostAddress> defaultBeaconTargets(const QString& localIp);

inline const auto vrLinkSettingsProvider =
    stateProvider<VrLinkSettings>(QStringLiteral("vrLinkSettingsProvider"), VrLinkSettings{});
