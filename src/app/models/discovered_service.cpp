/*
 * Interprets the records that arms announce on the network and orders them for display. Announced
 * texts are treated as unreliable: addresses are filtered by form, names are checked for visible
 * content, and malformed values fall back to defaults instead of failing. The first usable address
 * becomes the primary one, which also forms part of the service key. DisplayOrder scores services
 * and serials by last connection, highlight and favourites; sort services first, then look for the
 * last connected arm in the sorted list.
 */
#include "discovered_service.h"

#include "communication/link_address.h"
#include "utils/display_text.h"
#include "utils/host_name.h"
#include "utils/json_read.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace discovery {

namespace {
// Keeps an absent key, which gives none, apart from a key announced with an empty value.
std::optional<QString> txtValue(const ServiceRecord& record, const QString& key)
{
    auto it = record.txt.constFind(key);
    if (it == record.txt.constEnd()) {
        return std::nullopt;
    }
    return it.value();
}

// An announced text as shown, trimmed; none when nothing of it would show.
std::optional<QString> shownText(const QString& announced)
{
    const QString trimmed = announced.trimmed();
    if (!hasVisibleText(trimmed)) {
        return std::nullopt;
    }
    return displayText(trimmed);
}

// Each part must be 0 to 255 without leading zeros, and the anchored pattern has to cover the
// whole text.
bool isDottedQuad(const QString& text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}"
                       "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")));
    return pattern.match(text).hasMatch();
}

// Only what a link can be opened to becomes an entry: an IPv4 address in dotted-quad form, an
// IPv6 address, or a host name. A name whose last label is all digits is no host name, so
// 999.1.2.3, 127.1 and 0x7f.0.0.1 are malformed addresses and are left out.
bool isLinkTarget(const QString& text)
{
    // Must come before the last-label test below, which would turn away each dotted quad for
    // ending in digits.
    if (isDottedQuad(text)) {
        return true;
    }
    // A host name cannot contain a colon, so such a text is judged as an address only.
    if (text.contains(QLatin1Char(':'))) {
        return isAddressLiteral(text);
    }
    QStringView name(text);
    // One closing dot is dropped for the digit test; otherwise the last label would be empty and a
    // malformed numeric address with a dot at its end would get past it.
    if (name.endsWith(QLatin1Char('.'))) {
        name.chop(1);
    }
    // Without a dot lastIndexOf gives -1, so mid starts at 0 and the whole text is the last label;
    // a bare number is thus refused.
    const QStringView last = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
    const bool numericLast =
        !last.isEmpty() && std::all_of(last.begin(), last.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    return !numericLast && isHostName(text);
}

struct Addresses {
    QStringList usable;
    bool announced = false;  // some non-blank entry came, usable or not
};

// Entries of the "ip" text come first, in announced order, and the host last, so the host is
// primary only when no listed address is usable.
Addresses collectAddresses(const ServiceRecord& record)
{
    Addresses found;
    if (auto ip = txtValue(record, QStringLiteral("ip")); ip && !ip->trimmed().isEmpty()) {
        for (const QString& part : ip->split(QLatin1Char(','))) {
            const QString item = part.trimmed();
            if (item.isEmpty()) {
                continue;
            }
            // Set before the form is checked, so that isListable can tell a record with only
            // malformed addresses from one that announced none.
            found.announced = true;
            if (!found.usable.contains(item) && isLinkTarget(item)) {
                found.usable.append(item);
            }
        }
    }
    if (record.host) {
        const QString host = record.host->trimmed();
        if (!host.isEmpty()) {
            found.announced = true;
            if (!found.usable.contains(host) && isLinkTarget(host)) {
                found.usable.append(host);
            }
        }
    }
    return found;
}
}  // namespace

QStringList ipsFromService(const ServiceRecord& record)
{
    QStringList ips = collectAddresses(record).usable;
    // The placeholder keeps the list from being empty, which primaryIpFromService relies on when
    // it takes the first entry.
    if (ips.isEmpty()) {
        ips.append(kUnknownIp);
    }
    return ips;
}

// A record that announced no address stays listed under the placeholder; one whose announced
// addresses are all unusable is hidden.
bool isListable(const ServiceRecord& record)
{
    const Addresses found = collectAddresses(record);
    return !found.usable.isEmpty() || !found.announced;
}

QString primaryIpFromService(const ServiceRecord& record)
{
    return ipsFromService(record).constFirst();
}

// The key changes when the primary address does, so a stored highlight stops matching after the
// arm announces a different first address.
QString serviceKey(const ServiceRecord& record)
{
    return record.name + QLatin1Char('_') + primaryIpFromService(record);
}

// Expects a JSON array of texts; a missing key, unreadable JSON or another type gives an empty
// list.
QStringList availableSerials(const ServiceRecord& record)
{
    auto value = txtValue(record, QStringLiteral("available_sns"));
    if (!value) {
        return {};
    }
    auto json = json_read::parse(*value);
    if (!json || !json->is_array()) {
        return {};
    }
    QStringList serials;
    for (const Json& item : *json) {
        if (!item.is_string()) {
            // One entry that isn't a text discards the whole list, including serials already
            // gathered.
            return {};
        }
        const QString serial = QString::fromStdString(item.get<std::string>());
        // An entry that would show as nothing names no arm; one announced twice is one arm.
        if (hasVisibleText(serial) && !serials.contains(serial)) {
            serials.append(serial);
        }
    }
    return serials;
}

std::optional<QString> remoteRobotDisplayName(const ServiceRecord& record, const QString& serial)
{
    // The arm's own key takes precedence over the shared "display_names" object, which is still
    // consulted when the own name has nothing visible.
    if (auto own = txtValue(record, QStringLiteral("display_name_") + serial)) {
        if (auto name = shownText(*own)) {
            return name;
        }
    }
    auto names = txtValue(record, QStringLiteral("display_names"));
    if (!names || names->trimmed().isEmpty()) {
        return std::nullopt;
    }
    auto json = json_read::parse(*names);
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    // JSON keys are UTF-8 bytes, so the serial is converted before the lookup.
    const QByteArray key = serial.toUtf8();
    auto it = json->find(std::string(key.constData(), size_t(key.size())));
    if (it == json->end()) {
        return std::nullopt;
    }
    auto text = json_read::toAnyText(*it);
    return text ? shownText(*text) : std::nullopt;
}

QString serviceDisplayName(const ServiceRecord& record, const QString& primaryIp)
{
    const std::optional<QString> name = shownText(record.name);
    // A name announced as the word "null", in any letter case, counts as no name.
    if (!name || name->compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) {
        return primaryIp;
    }
    return *name;
}

QString serviceFirmwareVersion(const ServiceRecord& record)
{
    return shownText(txtValue(record, QStringLiteral("sw_version")).value_or(QString())).value_or(QStringLiteral("未知"));
}

QString serviceOtaState(const ServiceRecord& record)
{
    const QString v = txtValue(record, QStringLiteral("ota_state")).value_or(QString()).trimmed();
    return v.isEmpty() ? QStringLiteral("idle") : v;
}

bool isOtaCapable(const ServiceRecord& record)
{
    // Trimmed and lowercased first, so " TRUE " counts as capable; an absent key or another word
    // such as "yes" does not.
    const QString v = txtValue(record, QStringLiteral("ota_capable")).value_or(QString()).trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true");
}

int otaHttpPort(const ServiceRecord& record)
{
    const QString v = txtValue(record, QStringLiteral("ota_http_port")).value_or(QString()).trimmed();
    const QByteArray bytes = v.toUtf8();
    const auto port = json_read::parseInt(std::string_view(bytes.constData(), size_t(bytes.size())));
    // The bounds are checked before the value is narrowed to int; text that doesn't parse or
    // doesn't fit gives the default port.
    if (!port || *port < std::numeric_limits<int>::min() || *port > std::numeric_limits<int>::max()) {
        return link_ports::firmwareDefault;
    }
    return int(*port);
}

QString formatOtaStateLabel(const QString& state, bool capable)
{
    if (!capable) {
        return QStringLiteral("未启用 OTA");
    }
    static const QMap<QString, QString> labels{
        {QStringLiteral("uploading"), QStringLiteral("上传中")},
        {QStringLiteral("uploaded"), QStringLiteral("已上传")},
        {QStringLiteral("applying"), QStringLiteral("应用中")},
        {QStringLiteral("success"), QStringLiteral("成功")},
        {QStringLiteral("failed"), QStringLiteral("失败")},
        {QStringLiteral("rolled_back"), QStringLiteral("已回滚")},
    };
    // Both "idle" and a state not in the table show as idle; matching is case-sensitive.
    return labels.value(state, QStringLiteral("空闲"));
}

QString buildFirmwareSummary(bool capable, const QString& state, const QString& version)
{
    // The OTA part appears only for a capable arm in a state other than idle or success: "failed"
    // with version 1.2 gives "固件: 1.2 | OTA: 失败".
    if (capable && state != QLatin1String("idle") && state != QLatin1String("success")) {
        return QStringLiteral("固件: ") + version + QStringLiteral(" | OTA: ") + formatOtaStateLabel(state, capable);
    }
    return QStringLiteral("固件: ") + version;
}

// The last connected serial adds 100, the highlight 50 and each favourite 10. A highlighted
// service with two favourites scores 70 and stays behind the last connected one at 100. Favourites
// add up, each counted once because availableSerials drops duplicates.
int DisplayOrder::serviceScore(const ServiceRecord& record) const
{
    const QStringList serials = availableSerials(record);
    int score = 0;
    if (lastConnectedSerial && serials.contains(*lastConnectedSerial)) {
        score += 100;
    }
    for (const QString& serial : serials) {
        if (favoriteSerials.contains(serial)) {
            score += 10;
        }
    }
    if (highlightedServiceKey && serviceKey(record) == *highlightedServiceKey) {
        score += 50;
    }
    return score;
}

int DisplayOrder::compareServicesForDisplay(const ServiceRecord& a, const ServiceRecord& b) const
{
    // Negative puts a first: scores of 100 for a and 10 for b give -90.
    return serviceScore(b) - serviceScore(a);
}

QList<ServiceRecord> DisplayOrder::sortServicesForDisplay(const QList<ServiceRecord>& services) const
{
    QList<ServiceRecord> sorted = services;
    // Stable, so services with equal scores keep the order they came in.
    std::stable_sort(sorted.begin(), sorted.end(), [this](const ServiceRecord& a, const ServiceRecord& b) {
        return compareServicesForDisplay(a, b) < 0;
    });
    return sorted;
}

QStringList DisplayOrder::sortSerialsForDisplay(const QStringList& serials) const
{
    auto score = [this](const QString& s) {
        // A serial that is both last connected and a favourite scores 110 and leads the list.
        return (lastConnectedSerial && s == *lastConnectedSerial ? 100 : 0) + (favoriteSerials.contains(s) ? 10 : 0);
    };
    QStringList sorted = serials;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const QString& a, const QString& b) {
        const int sa = score(a);
        const int sb = score(b);
        if (sa != sb) {
            return sa > sb;
        }
        // Equal scores fall back to case-sensitive text order, so "B" comes before "a" and the
        // order doesn't depend on the input.
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    return sorted;
}

// Returns the first record that offers the serial, so when several do, the order of the list
// passed in decides.
std::optional<std::pair<ServiceRecord, QString>> DisplayOrder::findLastConnectedMatch(
    const QList<ServiceRecord>& sorted) const
{
    if (!lastConnectedSerial || lastConnectedSerial->isEmpty()) {
        return std::nullopt;
    }
    for (const ServiceRecord& record : sorted) {
        if (availableSerials(record).contains(*lastConnectedSerial)) {
            return std::make_pair(record, *lastConnectedSerial);
        }
    }
    return std::nullopt;
}

}  // namespace discovery
