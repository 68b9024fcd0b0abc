/*
 * Translates between the VR client's wire messages and the program's own types. Incoming bytes are
 * first tested for a JSON ping and otherwise unpacked as a MessagePack map with a sequence number,
 * a time stamp and up to two hand records. The caller keeps `lastSeq` between calls, which is how
 * repeated and outdated frames are recognised. Outgoing messages are JSON, except for joint
 * feedback, which is MessagePack.
 */
#include "communication/vr_codec.h"

#include "communication/msgpack_float64.h"
#include "utils/json_read.h"
#include "utils/json_write.h"

#include <QStringDecoder>

#include <msgpack.hpp>

#include <limits>
#include <string_view>

namespace vr_codec {
namespace {

// Containers of at most 64 entries, texts of 1 KiB, binaries of 64 KiB, no extensions, nesting
// of 8: a 5-byte header can no longer declare 2^32 elements.
msgpack::unpack_limit frameLimits()
{
    // The order is array, map, string, binary, extension, depth. Going over a limit makes unpack
    // throw, which decodeBinary turns into a dropped frame.
    return msgpack::unpack_limit(64, 64, 1024, 65536, 0, 8);
}

constexpr int maxPingDepth = 8;

bool isPing(const QByteArray& bytes)
{
    // A JSON object starts with "{" after white space (or a byte order mark): a MessagePack map
    // header never does, so hand frames skip the text decoding.
    for (const char c : bytes) {
        // 0xEF is the first byte of a UTF-8 byte order mark. Any other byte that is not white
        // space settles the question at once.
        if (c == '{' || c == '\xEF') {
            break;
        }
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    // Nesting is checked before parsing, so deeply nested text never reaches the parser.
    if (decoder.hasError() || !json_read::nestingWithin(text.toStdString(), maxPingDepth)) {
        return false;
    }
    const std::optional<Json> json = json_read::parse(text);
    if (!json || !json->is_object()) {
        return false;
    }
    const Json* type = json_read::find(*json, "type");
    return type && type->is_string() && type->get<std::string>() == "ping";
}

// `map` must already be known to be a MAP, since the union is read unchecked. Keys that are not
// strings are skipped and the first of duplicate keys wins. The returned pointer is valid only
// until the zone is cleared.
const msgpack::object* findKey(const msgpack::object& map, std::string_view key)
{
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack::object_kv& entry = map.via.map.ptr[i];
        if (entry.key.type == msgpack::type::STR
            && std::string_view(entry.key.via.str.ptr, entry.key.via.str.size) == key) {
            return &entry.val;
        }
    }
    return nullptr;
}

// Integers do not count: a hand whose "PosX" was packed as integer 0 is rejected by readReal.
bool isReal(const msgpack::object& value)
{
    return value.type == msgpack::type::FLOAT32 || value.type == msgpack::type::FLOAT64;
}

std::optional<qint64> toInteger(const msgpack::object& value)
{
    if (value.type == msgpack::type::POSITIVE_INTEGER) {
        // An unsigned value beyond the signed range gives nothing, so a frame with such a sequence
        // number is dropped.
        if (value.via.u64 > quint64(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return qint64(value.via.u64);
    }
    if (value.type == msgpack::type::NEGATIVE_INTEGER) {
        return qint64(value.via.i64);
    }
    return std::nullopt;
}

// A real key: absent gives `fallback`; false when present with another kind.
bool readReal(const msgpack::object& hand, std::string_view key, double fallback, double& out)
{
    const msgpack::object* value = findKey(hand, key);
    if (!value) {
        out = fallback;
        return true;
    }
    if (!isReal(*value)) {
        return false;
    }
    // The unpacker widens FLOAT32 into the same f64 field, so one read serves both kinds.
    out = value->via.f64;
    return true;
}

std::optional<VrHandSample> mapHand(const msgpack::object& hand, const QString& side)
{
    if (hand.type != msgpack::type::MAP) {
        return std::nullopt;
    }
    VrHandSample sample;
    sample.side = side;
    // Missing keys are tolerated; without any rotation keys the defaults form the identity
    // quaternion (1, 0, 0, 0). The first key of a wrong kind stops the chain and rejects the hand.
    const bool ok = readReal(hand, "PosX", 0.0, sample.x) && readReal(hand, "PosY", 0.0, sample.y)
                    && readReal(hand, "PosZ", 0.0, sample.z) && readReal(hand, "RotW", 1.0, sample.qw)
                    && readReal(hand, "RotX", 0.0, sample.qx) && readReal(hand, "RotY", 0.0, sample.qy)
                    && readReal(hand, "RotZ", 0.0, sample.qz) && readReal(hand, "JoyX", 0.0, sample.joystickX)
                    && readReal(hand, "JoyY", 0.0, sample.joystickY)
                    && readReal(hand, "TriggerAxis", 0.0, sample.triggerAxis)
                    && readReal(hand, "GripAxis", 0.0, sample.gripAxis);
    if (!ok) {
        return std::nullopt;
    }
    // No "Buttons" key means nothing is pressed. Only the low 32 bits count: 19 = 16 + 2 + 1 sets
    // all three flags below, and a negative number is taken by its two's complement bits.
    quint32 buttons = 0;
    if (const msgpack::object* value = findKey(hand, "Buttons")) {
        if (value->type == msgpack::type::POSITIVE_INTEGER) {
            buttons = quint32(value->via.u64 & 0xFFFFFFFFu);
        } else if (value->type == msgpack::type::NEGATIVE_INTEGER) {
            buttons = quint32(quint64(value->via.i64) & 0xFFFFFFFFu);
        } else {
            return std::nullopt;
        }
    }
    // Strictly greater, so a grip of exactly 0.7 does not hold.
    sample.gripperHold = sample.gripAxis > 0.7;
    sample.aPressed = (buttons & 1u) != 0;
    sample.bPressed = (buttons & 2u) != 0;
    sample.triggerClick = (buttons & 16u) != 0;
    return sample;
}

std::string text(const Json& json)
{
    return json_write::compact(json).value_or(std::string());
}

}  // namespace

VrIncomingFrame decodeBinary(const QByteArray& bytes, qint64& lastSeq)
{
    VrIncomingFrame frame;
    decodeBinary(bytes, lastSeq, frame);
    return frame;
}

// The caller's frame may be reused, so each field is reset first and every early return leaves it
// as dropped. `lastSeq` changes only once the sequence number is accepted.
void decodeBinary(const QByteArray& bytes, qint64& lastSeq, VrIncomingFrame& frame)
{
    frame.kind = VrIncomingFrame::Kind::dropped;
    frame.seq = 0;
    frame.hands.clear();
    if (bytes.size() > maxFrameBytes) {
        return;
    }
    if (isPing(bytes)) {
        frame.kind = VrIncomingFrame::Kind::ping;
        return;
    }
    // One zone per thread, emptied after each frame: its first chunk is kept, so a frame of the
    // usual size allocates nothing.
    thread_local msgpack::zone zone;
    // Runs on every way out, including the returns below. That is late enough, because the
    // unpacked objects point into the zone while the samples hold copied values.
    struct ZoneReset {
        ~ZoneReset() { zone.clear(); }
    } reset;
    msgpack::object root;
    try {
        std::size_t offset = 0;
        // Only the first object is read; bytes after it are ignored.
        root = msgpack::unpack(zone, bytes.constData(), size_t(bytes.size()), offset, nullptr, nullptr, frameLimits());
    } catch (const std::exception&) {
        return;
    }
    if (root.type != msgpack::type::MAP) {
        return;
    }
    const msgpack::object* seqValue = findKey(root, "seq");
    const msgpack::object* tsValue = findKey(root, "ts");
    if (!seqValue || !tsValue || !isReal(*tsValue)) {
        return;
    }
    const std::optional<qint64> seq = toInteger(*seqValue);
    // With `lastSeq` at 5, frames 4 and 5 are dropped while 6 and 9 pass, so gaps are accepted.
    if (!seq || *seq <= lastSeq) {
        return;
    }
    // The sequence counts as accepted even when a hand record below is malformed.
    lastSeq = *seq;
    frame.kind = VrIncomingFrame::Kind::hands;
    frame.seq = *seq;
    static const QString left = QStringLiteral("left");
    static const QString right = QStringLiteral("right");
    for (const auto& [key, side] : {std::pair{"lefthand", &left}, std::pair{"righthand", &right}}) {
        const msgpack::object* record = findKey(root, key);
        if (!record) {
            continue;
        }
        std::optional<VrHandSample> sample = mapHand(*record, *side);
        if (!sample) {
            // A malformed left hand also skips the right one, while a malformed right hand leaves
            // the left sample in place. The kind stays `hands` either way, possibly with an empty
            // list.
            break;
        }
        frame.hands.push_back(std::move(*sample));
    }
}

QByteArray welcome(const std::optional<QString>& serverIp)
{
    Json json = Json::object();
    json["type"] = "welcome";
    json["message"] = "VR WebSocket 连接成功";
    json["server_ip"] = serverIp ? serverIp->toStdString() : std::string("未知");
    return QByteArray::fromStdString(text(json));
}

QByteArray pong(qint64 epochMs)
{
    Json json = Json::object();
    json["type"] = "pong";
    json["timestamp"] = epochMs;
    return QByteArray::fromStdString(text(json));
}

// The header counts must match what follows: three key and value pairs, six joints. packFloat64
// writes to the same buffer as the packer, so the calls have to stay in wire order.
QByteArray jointFeedback(qint64 seq, qint64 epochMs, const std::array<double, 6>& joints)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packer.pack_map(3);
    packer.pack(std::string_view("seq"));
    packer.pack_int64(seq);
    packer.pack(std::string_view("ts"));
    // Milliseconds become seconds here: 1500 is sent as 1.5.
    packFloat64(buffer, double(epochMs) / 1000.0);
    packer.pack(std::string_view("joints"));
    packer.pack_array(6);
    for (double joint : joints) {
        packFloat64(buffer, joint);
    }
    return QByteArray(buffer.data(), qsizetype(buffer.size()));
}

QByteArray beacon(const std::optional<QString>& ip, int port)
{
    Json json = Json::object();
    json["type"] = "vantor-arm-vr-discovery";
    // An unknown address is sent as an empty string, unlike in welcome(), which puts a readable
    // word there.
    json["ip"] = ip ? ip->toStdString() : std::string();
    json["port"] = port;
    return QByteArray::fromStdString(text(json));
}

}  // namespace vr_codec
