/*
 * Turns the Avahi daemon's browse and resolve events into found, resolved, updated and lost
 * signals. start() builds the poll, the client and the browser; Avahi then calls the static
 * callbacks, which convert C strings to Qt types and hand over to onBrowse and onResolve. Those
 * keep one entry per service in _services, and post() emits the signal on a later turn of the
 * event loop. An address is looked up only once resolve() asks for it, and stop() discards entries
 * and waiting signals alike.
 */
#include "avahi_mdns_browser.h"

#include "qt_avahi_poll.h"
#include "utils/log_text.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QDebug>
#include <QTimer>

namespace {
const QString kLogTag = QStringLiteral("【mDNS】");
// TXT records are small; a peer that sends more is cut off here.
constexpr int kMaxTxtEntries = 256;

QString fromUtf8(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

QMap<QString, QString> readTxt(AvahiStringList* list)
{
    QMap<QString, QString> txt;
    int count = 0;
    // Entries that cannot be split count towards the limit as well. A key that occurs twice keeps
    // the value read last.
    for (AvahiStringList* item = list; item && count < kMaxTxtEntries; item = avahi_string_list_get_next(item), ++count) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0) {
            continue;
        }
        // An entry without "=" has a null value and is stored with a null string. The size is
        // passed on because a TXT value may contain zero bytes.
        txt.insert(QString::fromUtf8(key), value ? QString::fromUtf8(value, qsizetype(size)) : QString());
        avahi_free(key);
        avahi_free(value);
    }
    return txt;
}
}  // namespace

// Avahi calls back through these, with its own exact signatures.
struct AvahiBrowserCallbacks {
    static void browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata)
    {
        static_cast<AvahiMdnsBrowser*>(userdata)->onBrowse(interface, protocol, event, fromUtf8(name), fromUtf8(type),
                                                           fromUtf8(domain));
    }

    static void resolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                        const char* name, const char* type, const char* domain, const char* hostName,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                        void* userdata)
    {
        QString text;
        if (address && event == AVAHI_RESOLVER_FOUND) {
            char buffer[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(buffer, sizeof buffer, address);
            text = QString::fromLatin1(buffer);
        }
        auto* self = static_cast<AvahiMdnsBrowser*>(userdata);
        // The key is built from the same three parts as in browse(), which is how a result finds
        // the entry it belongs to.
        self->onResolve(resolver, event, AvahiMdnsBrowser::keyOf(fromUtf8(name), fromUtf8(type), fromUtf8(domain)),
                        fromUtf8(hostName), text, port, txt);
    }
};

AvahiMdnsBrowser::AvahiMdnsBrowser(QObject* parent) : MdnsBrowser(parent) {}

AvahiMdnsBrowser::~AvahiMdnsBrowser()
{
    stop();
}

// The zero characters keep the parts apart: without them, name "ab" with type "c" and name "a"
// with type "bc" would share one key.
QString AvahiMdnsBrowser::keyOf(const QString& name, const QString& type, const QString& domain)
{
    return name + QChar(0) + type + QChar(0) + domain;
}

void AvahiMdnsBrowser::start(const QString& serviceType)
{
    // A second start replaces the running browse instead of adding to it.
    stop();
    _poll = std::make_unique<QtAvahiPoll>();
    int error = 0;
    // With no flags set, this fails at once when no daemon is running, which is what leads to the
    // exception below.
    _client = avahi_client_new(_poll->api(), AvahiClientFlags(0), nullptr, nullptr, &error);
    if (!_client) {
        _poll.reset();
        throw MdnsBrowserException(QStringLiteral("mDNS 浏览启动失败: ") + fromUtf8(avahi_strerror(error)));
    }
    const QByteArray type = serviceType.toUtf8();
    _browser = avahi_service_browser_new(
        _client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type.constData(), nullptr, AvahiLookupFlags(0),
        &AvahiBrowserCallbacks::browse, this);
    if (!_browser) {
        // The error text is fetched first, because stop() frees the client that holds it.
        const QString message = fromUtf8(avahi_strerror(avahi_client_errno(_client)));
        stop();
        throw MdnsBrowserException(QStringLiteral("mDNS 浏览启动失败: ") + message);
    }
    _running = true;
    ++_generation;
}

void AvahiMdnsBrowser::stop()
{
    _running = false;
    ++_generation;
    // Resolvers go first, then the browser, then the client, and the poll last. Freeing the client
    // also frees whatever was made from it, so a resolver freed afterwards would be freed twice,
    // and the client still needs the poll to release its watches and time-outs.
    for (Service& service : _services) {
        if (service.resolver) {
            avahi_service_resolver_free(service.resolver);
        }
    }
    _services.clear();
    if (_browser) {
        avahi_service_browser_free(_browser);
        _browser = nullptr;
    }
    if (_client) {
        avahi_client_free(_client);
        _client = nullptr;
    }
    _poll.reset();
}

void AvahiMdnsBrowser::resolve(const ServiceRecord& record)
{
    if (!_running) {
        return;
    }
    // Matches on name and type but not on domain, so the same service in two domains gets a
    // resolver for each. Entries that already have one are skipped, which makes repeated requests
    // harmless.
    for (auto it = _services.begin(); it != _services.end(); ++it) {
        Service& service = it.value();
        if (service.name != record.name || service.type != record.type || service.resolver) {
            continue;
        }
        const QByteArray name = service.name.toUtf8();
        const QByteArray type = service.type.toUtf8();
        const QByteArray domain = service.domain.toUtf8();
        // The resolver stays and reports again when the TXT attributes or the address change.
        auto* resolver = avahi_service_resolver_new(
            _client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, name.constData(), type.constData(), domain.constData(),
            AVAHI_PROTO_INET, AvahiLookupFlags(0),
            &AvahiBrowserCallbacks::resolve, this);
        if (!resolver) {
            qDebug().noquote() << kLogTag + QStringLiteral("解析失败: ") + logText(service.name);
            continue;
        }
        service.resolver = resolver;
    }
}

void AvahiMdnsBrowser::onBrowse(int interface, int protocol, int event, const QString& name, const QString& type,
                                const QString& domain)
{
    if (!_running) {
        return;
    }
    const QString key = keyOf(name, type, domain);
    if (event == AVAHI_BROWSER_NEW) {
        Service& service = _services[key];
        // An entry with no instances was created by the line above. If a service appears as (2, 0)
        // and then (3, 0), only the first posts serviceFound; removing (2, 0) posts nothing, and
        // removing (3, 0) posts serviceLost.
        const bool first = service.instances.isEmpty();
        service.name = name;
        service.type = type;
        service.domain = domain;
        service.instances.insert({interface, protocol});
        if (first) {
            ServiceRecord record;
            record.name = name;
            record.type = type;
            post(&MdnsBrowser::serviceFound, record);
        }
    } else if (event == AVAHI_BROWSER_REMOVE) {
        auto it = _services.find(key);
        if (it == _services.end()) {
            return;
        }
        it->instances.remove({interface, protocol});
        if (!it->instances.isEmpty()) {
            return;
        }
        // Listeners get the last resolved details if there are any, otherwise just the name and
        // type. The copy is taken before the entry is erased.
        ServiceRecord record = it->resolved.value_or(ServiceRecord{name, type, std::nullopt, {}, 0, {}});
        if (it->resolver) {
            avahi_service_resolver_free(it->resolver);
        }
        _services.erase(it);
        post(&MdnsBrowser::serviceLost, record);
    } else if (event == AVAHI_BROWSER_FAILURE) {
        qDebug().noquote() << kLogTag + QStringLiteral("浏览失败: ")
                                  + fromUtf8(avahi_strerror(avahi_client_errno(_client)));
    }
}

void AvahiMdnsBrowser::onResolve(AvahiServiceResolver* resolver, int event, const QString& key,
                                 const QString& hostName, const QString& address, int port, void* txt)
{
    if (!_running) {
        return;
    }
    // A result counts only if its entry still exists and still holds this very resolver; anything
    // else belongs to an earlier lookup.
    auto it = _services.find(key);
    if (it == _services.end() || it->resolver != resolver) {
        return;
    }
    if (event != AVAHI_RESOLVER_FOUND) {
        // Ignored; a later resolve request starts a fresh resolver.
        qDebug().noquote() << kLogTag + QStringLiteral("解析超时或失败: ") + logText(it->name);
        // Avahi allows a resolver to be freed inside its own callback. The pointer must be
        // cleared, or resolve() would skip this entry from then on.
        avahi_service_resolver_free(resolver);
        it->resolver = nullptr;
        return;
    }
    ServiceRecord record;
    record.name = it->name;
    record.type = it->type;
    record.host = address;  // a ".local" name needs nss-mdns; the address does not
    record.hostName = hostName;
    record.port = port;
    record.txt = readTxt(static_cast<AvahiStringList*>(txt));
    // The resolved record survives a failed lookup, so a later success with different data is an
    // update, not a first resolution. A report equal to the last one posts nothing.
    const bool first = !it->resolved;
    if (!first && *it->resolved == record) {
        return;
    }
    it->resolved = record;
    post(first ? &MdnsBrowser::serviceResolved : &MdnsBrowser::serviceUpdated, record);
}

void AvahiMdnsBrowser::post(void (MdnsBrowser::*signal)(const ServiceRecord&), const ServiceRecord& record)
{
    // Ties the signal to the current run. The first start() leaves the counter at 2 and a restart
    // at 4, so a signal queued under 2 is dropped although _running is true again.
    const quint64 generation = _generation;
    // The zero timer lets Avahi's callback return first, so a slot may call stop() and free the
    // client. With this object as context, the timer lapses if the browser is destroyed.
    QTimer::singleShot(0, this, [this, signal, record, generation] {
        if (_running && generation == _generation) {
            emit(this->*signal)(record);
        }
    });
}
