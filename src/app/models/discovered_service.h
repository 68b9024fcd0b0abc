#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// One service as the mDNS browser reports it. `host` is the resolved address (absent until
// resolved); `hostName` the announced host name, for display only.
struct ServiceRecord {
    QString name;
    QString type;
    std::optional<QString> host;
    QString hostName;
    int port = 0;
    QMap<QString, QString> txt;

    bool operator==(const ServiceRecord&) const = default;
};

// Readers of what an arm announces (pure; malformed TXT values count as absent). The texts
// meant for display (names, version) come with control and direction characters shown as
// marks; serials stay as announced, since they are the arm's key.
namespace discovery {

inline const QString kServiceType = QStringLiteral("_armcontrol._tcp");
inline const QString kUnknownIp = QStringLiteral("未知IP");

// Addresses from TXT "ip" then the resolved host, each an IPv4 address in dotted-quad form, an
// IPv6 address or a host name (other text is dropped); "未知IP" when none.
QStringList ipsFromService(const ServiceRecord& record);
// False for a service that announced addresses of which none is usable: it is not offered.
// One that announced none at all is listed under "未知IP".
bool isListable(const ServiceRecord& record);
QString primaryIpFromService(const ServiceRecord& record);
QString serviceKey(const ServiceRecord& record);
// Entries that would show as nothing (empty, blanks, only control characters) are dropped;
// a serial announced twice is listed once, where it first came.
QStringList availableSerials(const ServiceRecord& record);
std::optional<QString> remoteRobotDisplayName(const ServiceRecord& record, const QString& serial);
QString serviceDisplayName(const ServiceRecord& record, const QString& primaryIp);
QString serviceFirmwareVersion(const ServiceRecord& record);
QString serviceOtaState(const ServiceRecord& record);
bool isOtaCapable(const ServiceRecord& record);
int otaHttpPort(const ServiceRecord& record);
QString formatOtaStateLabel(const QString& state, bool capable);
QString buildFirmwareSummary(bool capable, const QString& state, const QString& version);

// What the display order depends on.
struct DisplayOrder {
    std::optional<QString> lastConnectedSerial;
    QStringList favoriteSerials;
    std::optional<QString> highlightedServiceKey;

    int serviceScore(const ServiceRecord& record) const;
    // Descending score; the second's score minus the first's.
    int compareServicesForDisplay(const ServiceRecord& a, const ServiceRecord& b) const;
    // A stable sort of a copy: equal scores keep their order of arrival.
    QList<ServiceRecord> sortServicesForDisplay(const QList<ServiceRecord>& services) const;
    QStringList sortSerialsForDisplay(const QStringList& serials) const;
    // The first service in display order announcing the last-connected serial.
    std::optional<std::pair<ServiceRecord, QString>> findLastConnectedMatch(const QList<ServiceRecord>& sorted) const;
};

}  // namespace discovery
