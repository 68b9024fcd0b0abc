/*
 * Checks the functions that read a ServiceRecord's TXT entries and host into addresses, a key,
 * serials, names, firmware text and OTA fields, and the DisplayOrder that ranks services and
 * serials. Table tests come in pairs: the _data slot fills rows and QTest runs the slot of the
 * same name once for each. Small helpers build the record from a row. Where a row holds a null
 * QString as input, the TXT key or host is left out altogether, which is a different case from an
 * empty or blank text.
 */
#include "models/discovered_service.h"
#include "support/test_class.h"

#include <QTest>

using namespace discovery;

namespace {
// Without a host argument the record looks like a service that was found but not yet resolved.
ServiceRecord record(QString name, QMap<QString, QString> txt, std::optional<QString> host = std::nullopt)
{
    ServiceRecord r;
    r.name = std::move(name);
    r.type = kServiceType;
    r.txt = std::move(txt);
    r.host = std::move(host);
    return r;
}

// A service "arm" with TXT ip and the resolved host; a null text leaves either out.
ServiceRecord addressed(const QString& ip, const QString& host)
{
    QMap<QString, QString> txt;
    if (!ip.isNull()) {
        txt.insert(QStringLiteral("ip"), ip);
    }
    // The explicit optional gives both arms of the conditional a common type, since nullopt and a
    // bare QString have none.
    return record(QStringLiteral("arm"), txt, host.isNull() ? std::nullopt : std::optional<QString>(host));
}

// Writes the serials as JSON array text, so F1 and F2 become ["F1","F2"]. Nothing is escaped: a
// serial with a quote or a backslash would break the array.
ServiceRecord withSerials(QString name, const QStringList& serials, QString ip)
{
    QStringList quoted;
    for (const QString& s : serials) {
        quoted << QLatin1Char('"') + s + QLatin1Char('"');
    }
    return record(std::move(name), {{QStringLiteral("ip"), std::move(ip)},
                                    {QStringLiteral("available_sns"), QLatin1Char('[') + quoted.join(',') + QLatin1Char(']')}});
}
}  // namespace

class TestDiscoveryReaders : public QObject {
    Q_OBJECT
private slots:
    void addressList_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("expected");
        // The text is split at commas and trimmed, blanks are skipped and repeats dropped. The
        // host equals an address already listed, so it is not added again and two entries remain.
        QTest::newRow("duplicates, blanks, host already listed")
            << " 10.0.0.5 ,10.0.0.5,,192.168.1.9" << "10.0.0.5" << QStringList{"10.0.0.5", "192.168.1.9"};
        // The list is never empty here: with no usable address it holds the single placeholder
        // kUnknownIp, which is why callers can take its first element.
        QTest::newRow("nothing") << QString() << QString() << QStringList{kUnknownIp};
        QTest::newRow("host appended") << "127.0.0.7" << "127.0.0.1" << QStringList{"127.0.0.7", "127.0.0.1"};
        QTest::newRow("neither address nor host name is dropped")
            << "evil/path?x,127.0.0.7,host.local" << QString() << QStringList{"127.0.0.7", "host.local"};
        // The resolved host goes through the same filter as the TXT entries: a host name stays,
        // while one with "@" or "/" is dropped in the next row.
        QTest::newRow("resolved host name kept") << QString() << "arm-1.local" << QStringList{"arm-1.local"};
        QTest::newRow("host with url parts dropped") << QString() << "a@b/c" << QStringList{kUnknownIp};
        QTest::newRow("ipv6 literal") << "fe80::1" << QString() << QStringList{"fe80::1"};
    }
    void addressList()
    {
        QFETCH(QString, ip);
        QFETCH(QString, host);
        QFETCH(QStringList, expected);
        const auto r = addressed(ip, host);
        QCOMPARE(ipsFromService(r), expected);
        // The key is the name, an underscore and the first address. A change in the order of the
        // list would therefore change the key, and with it the highlight that DisplayOrder
        // compares by key.
        QCOMPARE(serviceKey(r), QStringLiteral("arm_") + expected.first());
    }

    // Each TXT "ip" entry is kept when it is an address or a host name as DNS allows.
    void ipEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("kept");
        const QString label63(63, QLatin1Char('a'));
        // Three labels of 63, one of 61 and three dots make 189 + 61 + 3 = 253 characters, the
        // longest name accepted.
        const QString name253 = QStringList{label63, label63, label63, QString(61, QLatin1Char('b'))}.join('.');
        QTest::newRow("ipv4") << "10.0.0.5" << true;
        QTest::newRow("ipv6") << "fe80::1" << true;
        QTest::newRow("mdns host name") << "arm-1.local" << true;
        QTest::newRow("single label, capitals and digits") << "ARM01" << true;
        QTest::newRow("single character") << "a" << true;
        // The final dot of a fully qualified name is allowed and stays in the returned text.
        QTest::newRow("final dot") << "arm.local." << true;
        QTest::newRow("label of 63") << label63 + ".local" << true;
        QTest::newRow("label of 64") << label63 + "a.local" << false;
        QTest::newRow("253 in all") << name253 << true;
        // The added letter makes the last label 62 long, still a legal label, so only the limit on
        // the whole name can refuse this one.
        QTest::newRow("254 in all") << name253 + "b" << false;
        QTest::newRow("leading hyphen") << "-arm.local" << false;
        QTest::newRow("trailing hyphen") << "arm-.local" << false;
        QTest::newRow("underscore") << "arm_1.local" << false;
        QTest::newRow("empty label") << "arm..local" << false;
        QTest::newRow("leading dot") << ".local" << false;
        QTest::newRow("port") << "arm.local:8888" << false;
        QTest::newRow("credentials") << "user@arm.local" << false;
        QTest::newRow("path") << "arm.local/x" << false;
        QTest::newRow("inner blank") << "arm 1.local" << false;
        QTest::newRow("not ascii") << "机械臂.local" << false;
        // Qt's address reader stops at a zero character; the rest must not ride along.
        QTest::newRow("address, zero, then more") << QStringLiteral("192.16") + QChar(0) + "8.1.2@x.local" << false;
        // The "%" would be illegal in a host name; the entry passes because it is read as an IPv6
        // address with a scope.
        QTest::newRow("address with a scope") << "fe80::1%lo" << true;
        // What looks like an IPv4 address is one in dotted-quad form, or nothing.
        QTest::newRow("octet above 255") << "999.1.2.3" << false;
        QTest::newRow("256") << "10.0.0.256" << false;
        QTest::newRow("three parts") << "127.1.2" << false;
        // Address readers in the style of inet_aton take 127.1 as 127.0.0.1. Such short forms are
        // refused here, as is a single number in the next row.
        QTest::newRow("two parts") << "127.1" << false;
        QTest::newRow("one number") << "2130706433" << false;
        // Some readers take a leading zero as octal, which would make 010 mean 8. Refusing the
        // form avoids two readings of one address.
        QTest::newRow("leading zero") << "010.0.0.1" << false;
        QTest::newRow("hex part") << "0x7f.0.0.1" << false;
        QTest::newRow("five parts") << "1.2.3.4.5" << false;
        QTest::newRow("final dot after a number") << "10.0.0.5." << false;
        QTest::newRow("edges of the octets") << "0.0.0.0" << true;
        QTest::newRow("255") << "255.255.255.255" << true;
        // Together with the next row this shows what decides: a name whose last label is all
        // digits must be a full dotted quad, so arm1.10 fails, while 10.0.0.arm ends in letters
        // and passes as a host name.
        QTest::newRow("digits in a host name") << "arm1.10" << false;
        QTest::newRow("digits before a name") << "10.0.0.arm" << true;
        QTest::newRow("ipv6 made up") << "fe80::zz" << false;
    }
    void ipEntry()
    {
        QFETCH(QString, entry);
        QFETCH(bool, kept);
        // A known good address stands in front, so a refused entry leaves exactly that one address
        // instead of the placeholder, and a kept entry must come second and unchanged. Entries in
        // the table must not contain a comma, as it would split them.
        const auto r = record(QStringLiteral("arm"), {{QStringLiteral("ip"), QStringLiteral("127.0.0.9,") + entry}});
        const QStringList expected = kept ? QStringList{"127.0.0.9", entry} : QStringList{"127.0.0.9"};
        QCOMPARE(ipsFromService(r), expected);
    }

    // A service whose addresses were all malformed is not offered; one that announced none is
    // listed under "未知IP".
    void listable_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("listed");
        // With only bad addresses ipsFromService gives the same placeholder as with none at all,
        // so isListable has to tell the two cases apart.
        QTest::newRow("only a malformed address") << "999.1.2.3" << QString() << false;
        QTest::newRow("malformed address and host") << "999.1.2.3" << "999.1.2.3" << false;
        QTest::newRow("several malformed") << "999.1.2.3, 127.1 ,evil/x" << QString() << false;
        QTest::newRow("a good one among them") << "999.1.2.3,127.0.0.5" << QString() << true;
        // One good address from either source is enough, here the resolved host.
        QTest::newRow("resolved host saves it") << "999.1.2.3" << "127.0.0.6" << true;
        QTest::newRow("nothing announced") << QString() << QString() << true;
        // Blank entries and a blank host count as nothing announced, not as malformed, so the
        // service stays listed.
        QTest::newRow("blank entries only") << " , ," << " " << true;
    }
    void listable()
    {
        QFETCH(QString, ip);
        QFETCH(QString, host);
        QFETCH(bool, listed);
        const auto r = addressed(ip, host);
        QCOMPARE(isListable(r), listed);
        // Whatever the verdict, a refused address must not come back in the list. Every malformed
        // IPv4 text with 999 in this table would be caught here.
        for (const QString& address : ipsFromService(r)) {
            QVERIFY2(address == kUnknownIp || !address.contains(QLatin1String("999")), qPrintable(address));
        }
    }

    void serials_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("expected");
        // Order of announcement is kept and repeats are dropped by exact comparison. The entries
        // are not trimmed, so " A" and "A" are two serials and five entries become three.
        QTest::newRow("ordered, kept as is, each once") << R"(["B"," A","B","A"," A"])" << QStringList{"B", " A", "A"};
        QTest::newRow("not json") << "SN1,SN2" << QStringList{};
        QTest::newRow("object") << R"({"a":"SN1"})" << QStringList{};
        // One element that is not text discards the whole list, including the valid SN1 before it.
        QTest::newRow("non-text element") << R"(["SN1",7])" << QStringList{};
        QTest::newRow("missing") << QString() << QStringList{};
        // An entry that would show as nothing names no arm.
        QTest::newRow("empty serial dropped") << R"(["","S1"])" << QStringList{"S1"};
        // In the raw string \t reaches the JSON parser as an escape and becomes a tab there.
        QTest::newRow("blank serial dropped") << R"([" ","S1","\t"])" << QStringList{"S1"};
        QTest::newRow("only direction controls") << "[\"\u202E\u2066\",\"S2\"]" << QStringList{"S2"};
        // Serials are returned as announced, with the control character still in them. Display
        // names differ: there the same character is shown as ‹U+202E›.
        QTest::newRow("override kept as announced") << "[\"S\u202E1\"]" << QStringList{QStringLiteral("S\u202E1")};
    }
    void serials()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, expected);
        QMap<QString, QString> txt;
        // A null value leaves the key out, which tests an absent entry rather than an empty one.
        if (!value.isNull()) {
            txt.insert(QStringLiteral("available_sns"), value);
        }
        QCOMPARE(availableSerials(record(QStringLiteral("arm"), txt)), expected);
    }

    void remoteName_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("names");
        QTest::addColumn<QString>("expected");  // null: none
        // The arm's own display_name_S1 entry comes before the display_names table, so the "x" in
        // the table is not used.
        QTest::newRow("own name trimmed") << " 左臂 " << R"({"S1":"x"})" << "左臂";
        QTest::newRow("blank own falls to table") << "  " << R"({"S1":" 右臂 "})" << "右臂";
        // A number in the table is accepted and turned into text.
        QTest::newRow("table number as text") << QString() << R"({"S1":7})" << "7";
        QTest::newRow("table not object") << QString() << R"(["S1"])" << QString();
        QTest::newRow("table not json") << QString() << "S1=x" << QString();
        QTest::newRow("table null entry") << QString() << R"({"S1":null})" << QString();
        QTest::newRow("nothing") << QString() << QString() << QString();
        // Direction and control characters are made visible by their code point instead of being
        // passed on, so they cannot reorder the text around them.
        QTest::newRow("own name reversed by an override") << QStringLiteral("\u202E左臂") << QString() << "‹U+202E›左臂";
        // A name with nothing visible in it counts as blank, and the lookup goes on to the table.
        QTest::newRow("own name of controls only falls to table") << QStringLiteral("\u0007\u2067")
                                                                  << R"({"S1":"右臂"})" << "右臂";
        // The escapes in this raw string are decoded by the JSON parser. The line feed at the end
        // is trimmed away before marking, so no ‹U+000A› is expected, while the isolates are kept
        // as marks.
        QTest::newRow("table entry with isolates") << QString() << R"({"S1":"\u2066右臂\u2069\n"})"
                                                   << "‹U+2066›右臂‹U+2069›";
        QTest::newRow("table entry of controls only") << QString() << R"({"S1":"\u202E"})" << QString();
    }
    void remoteName()
    {
        QFETCH(QString, own);
        QFETCH(QString, names);
        QFETCH(QString, expected);
        QMap<QString, QString> txt;
        if (!own.isNull()) {
            txt.insert(QStringLiteral("display_name_S1"), own);
        }
        if (!names.isNull()) {
            txt.insert(QStringLiteral("display_names"), names);
        }
        const auto name = remoteRobotDisplayName(record(QStringLiteral("arm"), txt), QStringLiteral("S1"));
        // Presence is compared first because QString treats null and empty as equal: a returned
        // empty name would otherwise pass for "none".
        QCOMPARE(name.has_value(), !expected.isNull());
        if (name) {
            QCOMPARE(*name, expected);
        }
    }

    void displayNameAndFirmware_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << " 工位A " << "工位A";
        QTest::newRow("empty") << "" << "10.0.0.9";
        // The word null in any case counts as no name, so the fallback address passed by the test
        // is shown.
        QTest::newRow("NULL in capitals") << "NULL" << "10.0.0.9";
        QTest::newRow("override") << QStringLiteral("\u202E工位A") << "‹U+202E›工位A";
        QTest::newRow("controls only") << QStringLiteral("\u0001\u200F") << "10.0.0.9";
        // The zero-width space splits the word, so it no longer equals "null" and is shown with
        // its mark.
        QTest::newRow("null with a format character inside") << QStringLiteral("nu\u200Bll") << "nu‹U+200B›ll";
    }
    void displayNameAndFirmware()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(serviceDisplayName(record(name, {}), QStringLiteral("10.0.0.9")), shown);
    }

    void firmwareVersionShown_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << " 1.4.0 " << "1.4.0";
        // Trimming takes only white space, so the escape character at the end is marked rather
        // than removed. A line break inside the text is marked too, which keeps the version on one
        // line.
        QTest::newRow("bell and escape") << QStringLiteral("1.4\u0007.0\u001b") << "1.4‹U+0007›.0‹U+001B›";
        QTest::newRow("line break") << QStringLiteral("1.4.0\n(beta)") << "1.4.0‹U+000A›(beta)";
        QTest::newRow("override") << QStringLiteral("\u202E0.4.1") << "‹U+202E›0.4.1";
        // With nothing visible left, the version reads as unknown, just as when sw_version is
        // absent.
        QTest::newRow("controls only") << QStringLiteral("\u0000\u0085") << "未知";
    }
    void firmwareVersionShown()
    {
        QFETCH(QString, version);
        QFETCH(QString, shown);
        QCOMPARE(serviceFirmwareVersion(record(QStringLiteral("arm"), {{QStringLiteral("sw_version"), version}})), shown);
    }

    void otaFields_data()
    {
        QTest::addColumn<QMap<QString, QString>>("txt");
        QTest::addColumn<bool>("capable");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("summary");
        QTest::newRow("defaults") << QMap<QString, QString>{} << false << 8890 << "固件: 未知";
        // Flag, version and port are all trimmed, and the flag is compared without regard to case,
        // so " TRUE " counts and " 9000 " gives 9000.
        QTest::newRow("uploading")
            << QMap<QString, QString>{{"ota_capable", " TRUE "}, {"ota_state", "uploading"}, {"sw_version", " 1.2 "},
                                      {"ota_http_port", " 9000 "}}
            << true << 9000 << "固件: 1.2 | OTA: 上传中";
        // A finished update adds no OTA part to the summary. The port "x" is not a number, so the
        // default 8890 is used.
        QTest::newRow("success hides ota")
            << QMap<QString, QString>{{"ota_capable", "1"}, {"ota_state", "success"}, {"ota_http_port", "x"}}
            << true << 8890 << "固件: 未知";
        QTest::newRow("unknown state is idle label")
            << QMap<QString, QString>{{"ota_capable", "1"}, {"ota_state", "weird"}} << true << 8890
            << "固件: 未知 | OTA: 空闲";
        // Only some spellings switch OTA on: "1" and "true" do in the rows above, "yes" does not.
        // Without the capability the state is left out, even a failed one.
        QTest::newRow("not capable") << QMap<QString, QString>{{"ota_capable", "yes"}, {"ota_state", "failed"}} << false
                                     << 8890 << "固件: 未知";
        // 99999999999 is above the int limit of 2147483647, so it must fall back to the default
        // instead of wrapping round.
        QTest::newRow("port beyond int") << QMap<QString, QString>{{"ota_http_port", "99999999999"}} << false << 8890
                                         << "固件: 未知";
    }
    void otaFields()
    {
        using TxtMap = QMap<QString, QString>;
        // QFETCH is a macro, and the comma in QMap<QString, QString> would split its arguments;
        // the alias hides it.
        QFETCH(TxtMap, txt);
        QFETCH(bool, capable);
        QFETCH(int, port);
        QFETCH(QString, summary);
        const auto r = record(QStringLiteral("arm"), txt);
        QCOMPARE(isOtaCapable(r), capable);
        QCOMPARE(otaHttpPort(r), port);
        QCOMPARE(buildFirmwareSummary(isOtaCapable(r), serviceOtaState(r), serviceFirmwareVersion(r)), summary);
        // Independent of the row: with the capability off, the label says so whatever the state
        // is.
        QCOMPARE(formatOtaStateLabel(QStringLiteral("rolled_back"), false), QStringLiteral("未启用 OTA"));
    }

    void serviceOrder()
    {
        DisplayOrder order;
        order.lastConnectedSerial = QStringLiteral("L");
        order.favoriteSerials = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"};
        const auto nine = withSerials("nine", {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"}, "10.0.0.1");
        const auto last = withSerials("last", {"L"}, "10.0.0.2");
        const auto four = withSerials("four", {"F1", "F2", "F3", "F4"}, "10.0.0.3");
        const auto five = withSerials("five", {"F1", "F2", "F3", "F4", "F5"}, "10.0.0.4");
        const auto lit = withSerials("lit", {"X"}, "10.0.0.5");
        order.highlightedServiceKey = serviceKey(lit);
        QCOMPARE(order.serviceScore(last), 100);
        // Nine favourites give 90, which stays below the 100 of the last connected arm. At ten
        // points each, five favourites make 50 and tie with the highlighted service, and four make
        // 40.
        QCOMPARE(order.serviceScore(nine), 90);
        QCOMPARE(order.serviceScore(lit), 50);
        // The arm that must come first is passed in last, and five stands before lit so that a
        // sort that is not stable could show itself in the tie.
        const auto sorted = order.sortServicesForDisplay({four, nine, five, lit, last});
        QStringList names;
        for (const auto& r : sorted) {
            names << r.name;
        }
        // Equal scores (five and lit) keep their order of arrival.
        QCOMPARE(names, (QStringList{"last", "nine", "five", "lit", "four"}));
        auto match = order.findLastConnectedMatch(sorted);
        QVERIFY(match);
        QCOMPARE(match->first.name, QStringLiteral("last"));
        // An empty last serial must match no service rather than one with an empty entry.
        order.lastConnectedSerial = QString();
        QVERIFY(!order.findLastConnectedMatch(sorted));
    }

    void serialOrder()
    {
        DisplayOrder order;
        order.lastConnectedSerial = QStringLiteral("B");
        order.favoriteSerials = {"C"};
        // The last connected serial leads, favourites follow, and the rest are sorted: D, C, B, A
        // becomes B, C, then A, D.
        QCOMPARE(order.sortSerialsForDisplay({"D", "C", "B", "A"}), (QStringList{"B", "C", "A", "D"}));
        // Code-unit order: capitals before small letters.
        order = {};
        QCOMPARE(order.sortSerialsForDisplay({"b", "B", "a"}), (QStringList{"B", "a", "b"}));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestDiscoveryReaders)
#include "test_discovery_readers.moc"
