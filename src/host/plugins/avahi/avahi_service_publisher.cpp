/*
 * Registers one service, and if wanted a host address record, with the Avahi daemon. start()
 * creates the client; once the daemon reports that it is running, the client callback leads to
 * publish(), which fills an entry group and commits it. The daemon's answer arrives in the group
 * callback, which emits established() or failed(), or after a name collision picks new names and
 * publishes again.
 */
#include "avahi_service_publisher.h"

#include "qt_avahi_poll.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <net/if.h>

#include <stdexcept>

namespace {
// Each call returns the new head of the list, so the result has to be assigned back. An empty map
// gives a null pointer, which Avahi takes as an empty list. The caller frees the result.
AvahiStringList* toStringList(const QMap<QString, QString>& txt)
{
    AvahiStringList* list = nullptr;
    for (auto it = txt.cbegin(); it != txt.cend(); ++it) {
        const QByteArray key = it.key().toUtf8();
        const QByteArray value = it.value().toUtf8();
        list = avahi_string_list_add_pair_arbitrary(list, key.constData(),
                                                    reinterpret_cast<const uint8_t*>(value.constData()),
                                                    size_t(value.size()));
    }
    return list;
}

AvahiIfIndex loopbackIndex()
{
    const unsigned index = if_nametoindex("lo");
    return index ? AvahiIfIndex(index) : AVAHI_IF_UNSPEC;
}
}  // namespace

struct AvahiPublisherCallbacks {
    static void client(AvahiClient* client, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<AvahiServicePublisher*>(userdata);
        if (state == AVAHI_CLIENT_S_RUNNING) {
            self->onClientRunning(client);
        } else if (state == AVAHI_CLIENT_FAILURE) {
            emit self->failed(QString::fromUtf8(avahi_strerror(avahi_client_errno(client))));
        }
    }

    static void group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata)
    {
        auto* self = static_cast<AvahiServicePublisher*>(userdata);
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            self->_established = true;
            emit self->established();
        } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // The group does not say which record collided: both names move on.
            char* alternative = avahi_alternative_service_name(self->_name.toUtf8().constData());
            // Avahi counts upwards: "arm" becomes "arm #2", then "arm #3", and a host label "arm"
            // becomes "arm-2". From here on name() returns the new name, and updateTxt() needs it
            // to address the published service.
            self->_name = QString::fromUtf8(alternative);
            avahi_free(alternative);
            if (!self->_hostLabel.isEmpty()) {
                char* host = avahi_alternative_host_name(self->_hostLabel.toUtf8().constData());
                self->_hostLabel = QString::fromUtf8(host);
                avahi_free(host);
            }
            // Empties the group but keeps it, so publish() fills the same group again. Without
            // this the colliding records would still be in it.
            avahi_entry_group_reset(group);
            self->publish(avahi_entry_group_get_client(group));
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            emit self->failed(QString::fromUtf8(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)))));
        }
    }
};

AvahiServicePublisher::AvahiServicePublisher(QString name, QString type, quint16 port, QMap<QString, QString> txt,
                                             QObject* parent)
    : QObject(parent), _name(std::move(name)), _type(std::move(type)), _port(port), _txt(std::move(txt))
{
}

AvahiServicePublisher::~AvahiServicePublisher()
{
    stop();
}

void AvahiServicePublisher::setHost(QString label, QHostAddress address)
{
    _hostLabel = std::move(label);
    _address = std::move(address);
}

void AvahiServicePublisher::start()
{
    stop();
    _poll = std::make_unique<QtAvahiPoll>();
    int error = 0;
    // Avahi may run the client callback before this call returns, while _client is still null.
    // That is why the callbacks pass their own client pointer along, and why failed() can be
    // emitted during start(): connect to it beforehand.
    _client = avahi_client_new(_poll->api(), AvahiClientFlags(0), &AvahiPublisherCallbacks::client, this, &error);
    if (!_client) {
        _poll.reset();
        throw std::runtime_error(std::string("avahi: ") + avahi_strerror(error));
    }
}

void AvahiServicePublisher::onClientRunning(AvahiClient* client)
{
    // The daemon can report the running state more than once; a group that exists already is not
    // filled a second time.
    if (!_group) {
        publish(client);
    }
}

void AvahiServicePublisher::publish(AvahiClient* client)
{
    if (!_group) {
        _group = avahi_entry_group_new(client, &AvahiPublisherCallbacks::group, this);
        if (!_group) {
            emit failed(QString::fromUtf8(avahi_strerror(avahi_client_errno(client))));
            return;
        }
    }
    // Label "arm" gives "arm.local". With no label the host stays empty, and the null passed below
    // makes Avahi use the daemon's own host name.
    const QByteArray host = _hostLabel.isEmpty() ? QByteArray() : (_hostLabel + QStringLiteral(".local")).toUtf8();
    int rc = 0;
    if (!host.isEmpty()) {
        AvahiAddress address;
        // Parsing as AVAHI_PROTO_INET rejects an IPv6 or empty address. Returning here leaves the
        // group uncommitted, so nothing is announced.
        if (!avahi_address_parse(_address.toString().toLatin1().constData(), AVAHI_PROTO_INET, &address)) {
            emit failed(QStringLiteral("not an IPv4 address: ") + _address.toString());
            return;
        }
        // No reverse record: the address needs no name of its own.
        rc = avahi_entry_group_add_address(_group, loopbackIndex(), AVAHI_PROTO_INET, AVAHI_PUBLISH_NO_REVERSE,
                                           host.constData(), &address);
    }
    // The service is added only if the address record was accepted or not needed.
    if (rc >= 0) {
        AvahiStringList* txt = toStringList(_txt);
        rc = avahi_entry_group_add_service_strlst(_group, loopbackIndex(), AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                  _name.toUtf8().constData(), _type.toUtf8().constData(), nullptr,
                                                  host.isEmpty() ? nullptr : host.constData(), _port, txt);
        avahi_string_list_free(txt);
    }
    // A failed add skips the commit. The add calls return their error in rc; after a failed commit
    // rc is not negative, so the error is read from the client. A successful commit is only a
    // request, and its outcome comes to the group callback.
    if (rc < 0 || avahi_entry_group_commit(_group) < 0) {
        emit failed(QString::fromUtf8(avahi_strerror(rc < 0 ? rc : avahi_client_errno(client))));
    }
}

void AvahiServicePublisher::updateTxt(QMap<QString, QString> txt)
{
    // Stored first, so that a publish still to come, or one repeated after a collision, uses the
    // new attributes.
    _txt = std::move(txt);
    if (!_group) {
        return;
    }
    AvahiStringList* list = toStringList(_txt);
    // Interface, protocol, name and type must be the ones publish() used, since they identify the
    // service to change.
    avahi_entry_group_update_service_txt_strlst(_group, loopbackIndex(), AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                _name.toUtf8().constData(), _type.toUtf8().constData(), nullptr, list);
    avahi_string_list_free(list);
}

void AvahiServicePublisher::stop()
{
    _established = false;
    // The group belongs to the client and the client uses the poll, so they are released in that
    // order. A name changed by a collision is kept for the next start().
    if (_group) {
        avahi_entry_group_free(_group);
        _group = nullptr;
    }
    if (_client) {
        avahi_client_free(_client);
        _client = nullptr;
    }
    _poll.reset();
}
