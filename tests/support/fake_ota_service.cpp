/*
 * Plays an arm's update endpoints on top of the scripted HTTP server, advancing one state string
 * as requests come in. An upload is parsed chunk by chunk into _upload; when the body ends, its
 * hash is compared with the declared one and the state becomes "uploaded". Apply is accepted from
 * that state alone, and the status polls that follow move the update to its end. Script refusals
 * are checked first in preflight, upload and apply, and leave the state as it was.
 */
#include "fake_ota_service.h"

#include "utils/sha256.h"

namespace {
FakeHttpServer::Reply jsonReply(const Json& body, int status = 200)
{
    return FakeHttpServer::Reply{status, QByteArray::fromStdString(body.dump())};
}

// The value may be quoted or bare: boundary="x1" and boundary=x1 both give x1. A bare value runs
// to the end of the header; without the parameter the result is empty.
QByteArray boundaryOf(const QByteArray& contentType)
{
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0) {
        return {};
    }
    QByteArray boundary = contentType.mid(at + 9).trimmed();
    if (boundary.startsWith('"')) {
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    }
    return boundary;
}

QByteArray partName(const QByteArray& head)
{
    // The first match counts, and filename=" contains it too, so name has to come before filename
    // in the part's head.
    const qsizetype at = head.indexOf("name=\"");
    return at < 0 ? QByteArray() : head.mid(at + 6, head.indexOf('"', at + 6) - at - 6);
}
}  // namespace

// A multipart/form-data reader fed in chunks: it keeps only what may still be a boundary.
struct FakeOtaService::Multipart {
    enum class Where { preamble, head, body, afterDelimiter, end };

    Multipart(QByteArray boundary, Upload& upload) : delimiter("--" + boundary), upload(upload) {}

    void feed(QByteArrayView chunk)
    {
        pending.append(chunk.data(), chunk.size());
        // Measured before parsing, so the peak includes the whole chunk just added.
        upload.peakBufferedBytes = std::max<qint64>(upload.peakBufferedBytes, pending.size());
        // One chunk may finish several parts, so steps repeat until one needs more bytes or the
        // end is reached.
        for (bool progress = true; progress;) {
            progress = step();
        }
    }

    bool step()
    {
        switch (where) {
        case Where::preamble: {
            const qsizetype at = pending.indexOf(delimiter + "\r\n");
            if (at < 0) {
                return false;
            }
            pending.remove(0, at + delimiter.size() + 2);
            where = Where::head;
            return true;
        }
        case Where::head: {
            const qsizetype at = pending.indexOf("\r\n\r\n");
            if (at < 0) {
                return false;
            }
            head = pending.left(at);
            pending.remove(0, at + 4);
            upload.partHeads.append(head);
            isPackage = partName(head) == "package";
            if (isPackage) {
                upload.packageHead = head;
            } else {
                upload.fields.append({partName(head), {}});
            }
            where = Where::body;
            return true;
        }
        case Where::body: {
            const QByteArray end = "\r\n" + delimiter;
            const qsizetype at = pending.indexOf(end);
            // Without a match, the last end.size() - 1 bytes stay, since they may be the start of
            // a delimiter split between chunks. With boundary x1 the marker is 6 bytes: of 10
            // pending bytes 5 are consumed and 5 kept.
            const qsizetype usable = at >= 0 ? at : std::max<qsizetype>(0, pending.size() - end.size() + 1);
            consume(QByteArrayView(pending).first(usable));
            pending.remove(0, at >= 0 ? at + end.size() : usable);
            if (at < 0) {
                return false;
            }
            where = Where::afterDelimiter;
            return true;
        }
        case Where::afterDelimiter:
            // Two bytes tell what follows: "--" closes the body, anything else is taken as the
            // line break before the next part's head.
            if (pending.size() < 2) {
                return false;
            }
            where = pending.startsWith("--") ? Where::end : Where::head;
            pending.remove(0, 2);
            upload.complete = where == Where::end;
            return where != Where::end;
        case Where::end:
            pending.clear();
            return false;
        }
        return false;
    }

    void consume(QByteArrayView data)
    {
        if (data.isEmpty()) {
            return;
        }
        // The package is only hashed and counted. A text field takes no more once it holds 4096
        // bytes; the size is tested before the append, so its last piece can carry it past that.
        if (isPackage) {
            digest.addData(data);
            upload.packageBytes += data.size();
        } else if (upload.fields.last().second.size() < 4096) {
            upload.fields.last().second.append(data.data(), data.size());
        }
    }

    QByteArray delimiter;
    Upload& upload;
    Where where = Where::preamble;
    QByteArray pending;
    QByteArray head;
    bool isPackage = false;
    Sha256 digest;
};

FakeOtaService::FakeOtaService(QObject* parent) : QObject(parent)
{
    _server.respond(QStringLiteral("/ota/info"), [this](const FakeHttpServer::Request&) { return info(); });
    _server.respond(QStringLiteral("/ota/status"), [this](const FakeHttpServer::Request&) { return status(); });
    _server.respond(QStringLiteral("/ota/preflight"), [this](const FakeHttpServer::Request& r) { return preflight(r); });
    _server.respond(QStringLiteral("/ota/apply"), [this](const FakeHttpServer::Request& r) { return apply(r); });
    FakeHttpServer::BodyStream upload;
    upload.begin = [this](const FakeHttpServer::Request& head) {
        // Reset in place: the parser holds a reference to _upload and writes its results straight
        // into it.
        _upload = {};
        _multipart = std::make_unique<Multipart>(boundaryOf(head.header("Content-Type")), _upload);
    };
    upload.chunk = [this](QByteArrayView chunk) { _multipart->feed(chunk); };
    upload.end = [this](const FakeHttpServer::Request&) { return uploaded(); };
    _server.streamRequests(QStringLiteral("/ota/upload"), upload);
}

// Defined here because unique_ptr needs the complete Multipart to delete it.
FakeOtaService::~FakeOtaService() = default;

bool FakeOtaService::start(const QHostAddress& host, quint16 port)
{
    // Taken once: a script version changed after this no longer shows up in replies.
    _currentVersion = _script.swVersion;
    return _server.start(host, port);
}

FakeHttpServer::Reply FakeOtaService::refusal(const QString& step) const
{
    return jsonReply({{"ok", false}, {"reason", _script.refusals.value(step).toStdString()}}, 409);
}

FakeHttpServer::Reply FakeOtaService::info() const
{
    return jsonReply({{"sw_version", _currentVersion.toStdString()},
                      {"bootstrap_version", _script.bootstrapVersion.toStdString()},
                      {"ota_state", _state.toStdString()},
                      {"ota_http_port", _server.serverPort()}});
}

// Each poll made while applying counts against the script. With applyingPolls 1 and downPolls 2,
// poll 1 reports "applying", polls 2 and 3 are cut short, and poll 4 takes the final state.
// Leaving "applying" also ends the counting, so upgraded is emitted at most once per apply.
FakeHttpServer::Reply FakeOtaService::status()
{
    ++_statusPolls;
    if (_state == QLatin1String("applying")) {
        ++_phasePolls;
        if (_phasePolls <= _script.applyingPolls) {
            return jsonReply({{"state", "applying"},
                              {"currentVersion", _currentVersion.toStdString()},
                              {"targetVersion", _targetVersion.toStdString()}});
        }
        if (_phasePolls <= _script.applyingPolls + _script.downPolls) {
            // A reply cut short: a clean reset would make the client send the request again.
            FakeHttpServer::Reply down{200, "{}"};
            down.behaviour = FakeHttpServer::Behaviour::closeAfterHeaders;
            return down;
        }
        _state = _script.finalState;
        if (_state == QLatin1String("success")) {
            _currentVersion = _targetVersion;
            emit upgraded(_currentVersion);
        }
    }
    Json body{{"state", _state.toStdString()}, {"currentVersion", _currentVersion.toStdString()}};
    if (_state != QLatin1String("success") && _state != QLatin1String("idle") && _state != QLatin1String("uploaded")) {
        body["error"] = _script.finalError ? Json(_script.finalError->toStdString()) : Json(nullptr);
    }
    return jsonReply(body);
}

FakeHttpServer::Reply FakeOtaService::preflight(const FakeHttpServer::Request& request)
{
    if (_script.refusals.contains(QStringLiteral("preflight"))) {
        return refusal(QStringLiteral("preflight"));
    }
    if (!request.json || !request.json->is_object() || !request.json->contains("targetVersion")) {
        return jsonReply({{"ok", false}, {"reason", "invalid_request"}}, 400);
    }
    return jsonReply({{"ok", true}});
}

FakeHttpServer::Reply FakeOtaService::uploaded()
{
    if (_script.refusals.contains(QStringLiteral("upload"))) {
        return refusal(QStringLiteral("upload"));
    }
    // The digest lives in the parser, so it is read before the parser goes.
    _upload.packageSha256 = _multipart ? _multipart->digest.hexResult() : QString();
    _multipart.reset();
    QString declared;
    for (const auto& [name, value] : _upload.fields) {
        if (name == "sha256") {
            declared = QString::fromUtf8(value);
        } else if (name == "targetVersion") {
            _targetVersion = QString::fromUtf8(value);
        }
    }
    // The complete flag is set by the closing delimiter alone, so a truncated body is refused even
    // when the package hash fits.
    if (!_upload.complete || declared != _upload.packageSha256) {
        return jsonReply({{"ok", false}, {"reason", "sha256_mismatch"}}, 400);
    }
    _state = QStringLiteral("uploaded");
    return jsonReply({{"ok", true}});
}

FakeHttpServer::Reply FakeOtaService::apply(const FakeHttpServer::Request&)
{
    if (_script.refusals.contains(QStringLiteral("apply"))) {
        return refusal(QStringLiteral("apply"));
    }
    // A second apply needs a new upload, since the first one has moved the state on.
    if (_state != QLatin1String("uploaded")) {
        return jsonReply({{"ok", false}, {"reason", "package_not_uploaded"}}, 409);
    }
    _state = QStringLiteral("applying");
    _phasePolls = 0;
    return jsonReply({{"ok", true}});
}
