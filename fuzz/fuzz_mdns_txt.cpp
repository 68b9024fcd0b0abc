// Any announcement is read without harm. The input is split at line ends: the service name,
// the resolved host, the host name, then "key=value" TXT entries.
#include "fuzz_support.h"
#include "models/discovered_service.h"
#include "utils/display_text.h"

#include <QHostAddress>

#include <algorithm>
#include <cstdlib>

namespace {
// Shown texts carry nothing that reorders, breaks or boxes what follows.
void requireShowable(const QString& text)
{
    // Text that was already cleaned must come through displayText unchanged.
    if (displayText(text) != text) {
        std::abort();
    }
}

// An address in dotted-quad form has four octets of at most 255.
void requireSoundIpv4(const QString& ip)
{
    const QStringList parts = ip.split(QLatin1Char('.'));
    bool numeric = !parts.isEmpty();
    for (const QString& part : parts) {
        // One empty or non-digit part is enough to clear the flag, so "fe80::1" or "arm.local" is
        // left unjudged below.
        numeric = numeric && !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) {
                      return c >= u'0' && c <= u'9';
                  });
    }
    if (!numeric) {
        return;
    }
    // Digits and dots alone must form a full address: "10.0.1" aborts here.
    if (parts.size() != 4) {
        std::abort();
    }
    for (const QString& part : parts) {
        // The length test is needed beside the range test, because toInt gives 0 for a number too
        // large for an int. A leading zero is refused too: "0" passes, "010" aborts.
        if (part.size() > 3 || part.toInt() > 255 || (part.size() > 1 && part.startsWith(QLatin1Char('0')))) {
            std::abort();
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_support::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Even empty input gives one empty line, and value() returns an empty string for lines that
    // are missing, so short inputs still build a record.
    const QStringList lines = QString::fromUtf8(fuzz_support::bytes(data, size)).split(QLatin1Char('\n'));
    ServiceRecord record;
    record.type = discovery::kServiceType;
    record.name = lines.value(0);
    // An empty second line leaves the host as a new record has it, so the unresolved case is
    // covered too.
    if (lines.size() > 1 && !lines.at(1).isEmpty()) {
        record.host = lines.at(1);
    }
    record.hostName = lines.value(2);
    for (qsizetype i = 3; i < lines.size(); ++i) {
        // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". Without one, eq is -1
        // and left(-1) returns the whole line, which becomes a key with an empty value.
        const qsizetype eq = lines.at(i).indexOf(QLatin1Char('='));
        record.txt.insert(lines.at(i).left(eq), eq < 0 ? QString() : lines.at(i).mid(eq + 1));
    }

    const QStringList ips = discovery::ipsFromService(record);
    // The list must hold an entry even when the record has no address; the placeholder kUnknownIp
    // counts as one.
    if (ips.isEmpty()) {
        std::abort();
    }
    for (const QString& ip : ips) {
        if (ip.isEmpty() || ip.contains(QLatin1Char('/')) || ip.contains(QLatin1Char('@'))) {
            std::abort();
        }
        requireSoundIpv4(ip);
    }
    // A service that is not listed has no usable address.
    if (!discovery::isListable(record) && ips != QStringList{discovery::kUnknownIp}) {
        std::abort();
    }
    const QString primary = discovery::primaryIpFromService(record);
    (void)discovery::serviceKey(record);
    const QString shownName = discovery::serviceDisplayName(record, primary);
    if (shownName.isEmpty()) {
        std::abort();
    }
    requireShowable(shownName);
    requireShowable(discovery::serviceFirmwareVersion(record));
    QStringList serials = discovery::availableSerials(record);
    for (const QString& serial : serials) {
        // A serial must still show something after cleaning and trimming.
        if (displayText(serial).trimmed().isEmpty()) {
            std::abort();
        }
    }
    // The extra serial makes the loop below run at least once when none is announced, and keeps
    // serials.value(0) from being empty later.
    serials << QStringLiteral("S1");
    for (const QString& serial : serials) {
        // Having no name is fine, but a name that is given must be trimmed and not empty.
        if (auto name = discovery::remoteRobotDisplayName(record, serial)) {
            if (name->isEmpty() || name->trimmed() != *name) {
                std::abort();
            }
            requireShowable(*name);
        }
    }
    const bool capable = discovery::isOtaCapable(record);
    const QString state = discovery::serviceOtaState(record);
    (void)discovery::otaHttpPort(record);
    (void)discovery::formatOtaStateLabel(state, capable);
    (void)discovery::buildFirmwareSummary(capable, state, discovery::serviceFirmwareVersion(record));

    discovery::DisplayOrder order;
    // The first serial plays the last connected one and the rest the favorites; with only "S1"
    // present, the favorites are empty.
    order.lastConnectedSerial = serials.value(0);
    order.favoriteSerials = serials.mid(1);
    order.highlightedServiceKey = discovery::serviceKey(record);
    ServiceRecord other = record;
    other.txt.clear();
    // The same record goes in twice, beside a copy without TXT entries: sorting may reorder but
    // must not merge or drop, so three in means three out.
    const auto sorted = order.sortServicesForDisplay({record, other, record});
    if (sorted.size() != 3) {
        std::abort();
    }
    // The same holds for serials, including a repeated "S1" if the announcement already had it.
    if (order.sortSerialsForDisplay(serials).size() != serials.size()) {
        std::abort();
    }
    (void)order.findLastConnectedMatch(sorted);
    return 0;
}
