/*
 * Carries a firmware package from the update server to an arm: it reads the manifest, asks the arm
 * whether it would accept the version, downloads and hashes the package, uploads it and orders the
 * installation. The manifest is the thread through these steps, supplying the address, size, hash
 * and version to each. The steps are separate coroutines sharing one HTTP exchange and one set of
 * options, and no step checks that another has run. In particular, downloadPackage does not
 * compare the hash, so verifyPackage has to be awaited before the file is uploaded. Failures
 * arrive as FirmwareOtaException with operator text, or as HttpError where the transport or a file
 * failed.
 */
#include "firmware_ota_service.h"

#include "services/update_server.h"
#include "utils/format_byte_size.h"
#include "utils/host_name.h"
#include "utils/semantic_version.h"
#include "utils/sha256.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>

#include <algorithm>
#include <limits>

namespace {
// 1 << 20 is 1,048,576 bytes. This bounds the manifest and the arm's replies; the package has its
// own limit.
constexpr qint64 maxDocumentBytes = 1 << 20;
constexpr qint64 verifyChunkBytes = 1 << 20;
constexpr qsizetype maxVersionInFileName = 64;

// A total below 1 gives 0 and so avoids a division by zero. The clamp keeps a count beyond the
// total at 1: 150 of 100 bytes reports 1.0, not 1.5.
double fraction(qint64 done, qint64 total)
{
    return total >= 1 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
}

// Every reply of the arm is judged by its body and status, so an HTTP error is not a failure
// of the exchange here.
QCoro::Task<HttpResponse> exchangeKeepingStatus(HttpExchange& http, HttpRequest request, HttpLimits limits)
{
    try {
        co_return co_await http.send(std::move(request), limits);
    } catch (const HttpError& error) {
        // Timeouts, broken connections and other kinds still propagate. Only a status error is
        // turned back into a response, with its body but with empty headers, so callers must not
        // look for headers on that path.
        if (error.kind() != HttpErrorKind::httpStatus) {
            throw;
        }
        co_return HttpResponse{error.statusCode(), error.body(), {}};
    }
}

// The body as an object; JSON that is not an object fails with `notObjectMessage`.
Json objectOf(const HttpResponse& response, const QString& notObjectMessage)
{
    try {
        return response.jsonObject();
    } catch (const HttpError& error) {
        // Only valid JSON of the wrong shape gets the caller's text. Unparsable JSON or bad UTF-8
        // stays an HttpError, which fetchManifest sorts by kind.
        if (error.kind() == HttpErrorKind::notObject) {
            throw FirmwareOtaException(notObjectMessage);
        }
        throw;
    }
}

// Preflight, upload and apply: decoded first, then a status below 400 and "ok" exactly true.
void judgeArmReply(const HttpResponse& response)
{
    // Decoding comes before the status check because a refusal carries its reason in the body.
    // Status 409 with reason "busy" therefore yields the busy text, while a 500 whose body is a
    // JSON array yields the format error.
    const Json body = objectOf(response, QStringLiteral("设备响应格式错误"));
    const Json* ok = json_read::find(body, "ok");
    // The type is tested before the value is read, so "ok": 1 or "ok": "true" counts as a refusal
    // and does not throw from the conversion.
    if (response.status < 400 && ok && ok->is_boolean() && ok->get<bool>()) {
        return;
    }
    std::optional<QString> reason;
    if (const Json* value = json_read::find(body, "reason")) {
        reason = json_read::toAnyText(*value);
    }
    throw FirmwareOtaException(FirmwareOtaService::humanizeReason(reason));
}

// A size the manifest states, well formed, but beyond what the station downloads.
QString tooLargeText()
{
    return QStringLiteral("OTA 包过大（上限 ") + formatByteSize(FirmwareOtaService::maxPackageBytes) + QStringLiteral("）");
}

// The remaining fields keep the defaults of HttpLimits. uploadPackage starts from this set and
// adds its own limit for a stalled send.
HttpLimits armLimits(std::chrono::milliseconds deadline)
{
    HttpLimits limits;
    limits.deadline = deadline;
    limits.maxBodyBytes = maxDocumentBytes;
    return limits;
}
}  // namespace

// The package owns the folder and everything in it. The file exists only as long as this object,
// or the one it was moved into, so a path taken from it must not outlive it.
FirmwarePackage::FirmwarePackage(std::unique_ptr<QTemporaryDir> folder, QString fileName)
    : _folder(std::move(folder)), _fileName(std::move(fileName))
{
}

FirmwarePackage::~FirmwarePackage()
{
    remove();
}

// Empty once the folder has been removed or moved away, so callers can tell a spent package from a
// usable one.
QString FirmwarePackage::filePath() const
{
    return _folder ? _folder->filePath(_fileName) : QString();
}

QString FirmwarePackage::folderPath() const
{
    return _folder ? _folder->path() : QString();
}

// Resetting the pointer makes a second call do nothing, which the destructor relies on after an
// explicit removal.
void FirmwarePackage::remove()
{
    if (_folder) {
        _folder->remove();
        _folder.reset();
    }
}

FirmwareOtaService::FirmwareOtaService() : FirmwareOtaService(Options{}) {}

FirmwareOtaService::FirmwareOtaService(Options options) : _options(std::move(options))
{
    // Certificates are handed over once, before the first request, and so apply to the manifest
    // and download connections alike.
    _http.setExtraCaCertificates(_options.extraCaCertificates);
}

QUrl FirmwareOtaService::defaultManifestUri()
{
    return UpdateServer::firmwareManifestUri();
}

// When both texts parse, only a strictly higher version counts: 1.10.0 is newer than 1.9.0, and
// equal versions are not. If either does not parse there is no order to go by, so any difference
// after trimming counts as newer, even if it is really a step back.
bool FirmwareOtaService::isRemoteNewer(const QString& currentVersion, const QString& targetVersion)
{
    const std::optional<SemanticVersion> current = SemanticVersion::parse(currentVersion);
    const std::optional<SemanticVersion> target = SemanticVersion::parse(targetVersion);
    if (current && target) {
        return compareSemanticVersions(*target, *current) > 0;
    }
    return currentVersion.trimmed() != targetVersion.trimmed();
}

QString FirmwareOtaService::humanizeReason(const std::optional<QString>& reason)
{
    static const QHash<QString, QString> texts = {
        {"busy", "设备当前忙碌，请先断开连接并停止机械臂进程"},
        {"arm_group_running", "设备仍在运行机械臂进程，请先断开并停止控制"},
        {"ota_in_progress", "设备已有 OTA 任务在执行"},
        {"downgrade_not_allowed", "目标版本不高于当前版本，已拒绝降级"},
        {"bootstrap_too_old", "设备基座版本过旧，需要先人工升级基座"},
        {"insufficient_space", "设备剩余空间不足，无法执行升级"},
        {"arch_mismatch", "升级包架构与设备不匹配"},
        {"sha256_mismatch", "升级包校验失败，SHA256 不匹配"},
        {"package_not_uploaded", "设备端未找到已上传的升级包"},
        {"invalid_request", "升级请求参数不完整"},
        {"rolled_back", "升级失败，设备已自动回滚到上一版本"},
    };
    // An absent or empty reason and the bare "failed" say nothing more than the general text does,
    // so nothing is appended to it.
    if (!reason || reason->isEmpty() || *reason == QLatin1String("failed")) {
        return QStringLiteral("升级失败");
    }
    const auto text = texts.constFind(*reason);
    // An unknown code is shown after the general text, so a reason added on the arm still reaches
    // the operator in raw form.
    return text != texts.constEnd() ? *text : QStringLiteral("升级失败：") + *reason;
}

// Builds one file name for both the local copy and the upload. The version comes from the
// manifest, so it is cut to 64 characters and anything but ASCII letters, digits, dot, plus and
// minus becomes an underscore: "1.2.0/rc 1" turns into "1.2.0_rc_1". With separators replaced, the
// name cannot point into another folder.
QString FirmwareOtaService::packageFileName(const QString& targetVersion)
{
    QString safe = targetVersion.left(maxVersionInFileName);
    for (QChar& c : safe) {
        const bool kept = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                          || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('.')
                          || c == QLatin1Char('+') || c == QLatin1Char('-');
        if (!kept) {
            c = QLatin1Char('_');
        }
    }
    return QStringLiteral("vantorarm-rpi-") + safe + QStringLiteral(".tar.gz");
}

// Checks host and port before they enter the URL, so ports 0 and 65536 are refused here. The
// refusal is a network HttpError, like that of a host that cannot be found, so callers need no
// extra case for it. An address literal is rewritten in the canonical form of QHostAddress.
QUrl FirmwareOtaService::buildDeviceUri(const QString& host, int port, const QString& path)
{
    if ((!isAddressLiteral(host) && !isHostName(host)) || port < 1 || port > 65535) {
        throw HttpError(HttpErrorKind::network, QStringLiteral("Host ") + host + QStringLiteral(" not found"));
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(isAddressLiteral(host) ? QHostAddress(host).toString() : host);
    url.setPort(port);
    url.setPath(path);
    return url;
}

QCoro::Task<FirmwareOtaManifest> FirmwareOtaService::fetchManifest()
{
    // The manifest supplies the hash that the package is later compared with, so it is not read
    // over a plain connection.
    if (_options.manifestUri.scheme() != QLatin1String("https")) {
        throw FirmwareOtaException(QStringLiteral("OTA manifest 地址必须使用 HTTPS"));
    }
    const QUrl url = _options.manifestUri;
    const HttpLimits limits = armLimits(_options.timings.request);
    HttpHeaders headers{{"Accept", "application/json"}};
    HttpRequest request{"GET", url, std::move(headers), {}};
    try {
        const HttpResponse response = co_await exchangeKeepingStatus(_http, std::move(request), limits);
        if (response.status != 200) {
            throw FirmwareOtaException(QStringLiteral("拉取 OTA manifest 失败：HTTP ") + QString::number(response.status));
        }
        FirmwareOtaManifest manifest = FirmwareOtaManifest::fromJson(objectOf(response, QStringLiteral("OTA manifest 格式错误")));
        // Refused here already, before the operator starts a download; downloadPackage checks
        // again because it accepts any manifest.
        if (manifest.size > maxPackageBytes) {
            throw FirmwareOtaException(tooLargeText());
        }
        co_return manifest;
    } catch (const FirmwareOtaException&) {
        // Texts worded inside the block pass unchanged; the handlers below translate only parse
        // and transport errors.
        throw;
    } catch (const JsonFormatError& error) {
        throw FirmwareOtaException(error.message());
    } catch (const HttpError& error) {
        switch (error.kind()) {
        case HttpErrorKind::timeout:
            throw FirmwareOtaException(QStringLiteral("拉取 OTA manifest 超时"));
        // These two messages already describe a content error, so they are shown without the
        // prefix for a failed fetch.
        case HttpErrorKind::badJson:
        case HttpErrorKind::badUtf8:
            throw FirmwareOtaException(error.message());
        default:
            throw FirmwareOtaException(QStringLiteral("拉取 OTA manifest 失败：") + error.message());
        }
    }
}

// Has no translation of its own, unlike fetchManifest: a timeout or a malformed field reaches the
// caller as HttpError or JsonFormatError.
QCoro::Task<DeviceOtaInfo> FirmwareOtaService::fetchDeviceInfo(QString host, int port)
{
    const QUrl url = buildDeviceUri(host, port, QStringLiteral("/ota/info"));
    HttpRequest request{"GET", url, {}, {}};
    const HttpResponse response = co_await exchangeKeepingStatus(_http, std::move(request), armLimits(_options.timings.request));
    if (response.status != 200) {
        throw FirmwareOtaException(QStringLiteral("读取设备 OTA 信息失败：HTTP ") + QString::number(response.status));
    }
    co_return DeviceOtaInfo::fromJson(objectOf(response, QStringLiteral("设备 OTA 信息格式错误")));
}

QCoro::Task<DeviceOtaStatus> FirmwareOtaService::fetchStatus(QString host, int port)
{
    const QUrl url = buildDeviceUri(host, port, QStringLiteral("/ota/status"));
    HttpRequest request{"GET", url, {}, {}};
    const HttpResponse response = co_await exchangeKeepingStatus(_http, std::move(request), armLimits(_options.timings.request));
    if (response.status != 200) {
        throw FirmwareOtaException(QStringLiteral("查询 OTA 状态失败：HTTP ") + QString::number(response.status));
    }
    co_return DeviceOtaStatus::fromJson(objectOf(response, QStringLiteral("设备 OTA 状态格式错误")));
}

// Returning normally means that the arm answered "ok": true. A refusal is thrown by judgeArmReply
// with the arm's reason in words.
QCoro::Task<void> FirmwareOtaService::sendArmCommand(QUrl url, Json body)
{
    HttpHeaders headers{{"Content-Type", "application/json"}};
    QByteArray text = QByteArray::fromStdString(body.dump());
    HttpRequest request{"POST", std::move(url), std::move(headers), std::move(text)};
    const HttpResponse response = co_await exchangeKeepingStatus(_http, std::move(request), armLimits(_options.timings.request));
    judgeArmReply(response);
}

// Sends the hash, size and architecture ahead of the package, so the arm can refuse before a large
// transfer is spent on it.
QCoro::Task<void> FirmwareOtaService::preflight(QString host, FirmwareOtaManifest manifest, int port)
{
    const QUrl url = buildDeviceUri(host, port, QStringLiteral("/ota/preflight"));
    Json body = Json::object();
    body["targetVersion"] = manifest.targetVersion.toStdString();
    body["sha256"] = manifest.sha256.toStdString();
    body["size"] = manifest.size;
    body["arch"] = manifest.arch.toStdString();
    body["minBootstrapVersion"] = manifest.minBootstrapVersion.toStdString();
    co_await sendArmCommand(url, std::move(body));
}

// Names the package by its version only, so the target version must be the one sent with
// uploadPackage. The return means that the order was accepted; progress of the installation is
// read through fetchStatus.
QCoro::Task<void> FirmwareOtaService::apply(QString host, FirmwareOtaManifest manifest, int port)
{
    const QUrl url = buildDeviceUri(host, port, QStringLiteral("/ota/apply"));
    Json body = Json::object();
    body["targetVersion"] = manifest.targetVersion.toStdString();
    body["minBootstrapVersion"] = manifest.minBootstrapVersion.toStdString();
    co_await sendArmCommand(url, std::move(body));
}

QCoro::Task<FirmwarePackage> FirmwareOtaService::downloadPackage(FirmwareOtaManifest manifest, FirmwareProgress progress)
{
    // Checked before anything is made or sent: a file: or plain HTTP address is never fetched.
    if (manifest.url.scheme() != QLatin1String("https")) {
        throw FirmwareOtaException(QStringLiteral("OTA 包下载地址必须使用 HTTPS"));
    }
    if (manifest.size > maxPackageBytes) {
        throw FirmwareOtaException(tooLargeText());
    }
    const QString root = _options.temporaryRoot.isEmpty() ? QDir::tempPath() : _options.temporaryRoot;
    // QTemporaryDir replaces the six X characters with a unique suffix, so parallel downloads do
    // not share a folder.
    auto folder = std::make_unique<QTemporaryDir>(root + QStringLiteral("/quillmoor-firmware-XXXXXX"));
    if (!folder->isValid()) {
        throw HttpError(HttpErrorKind::file, folder->errorString());
    }
    // From here on the package owns the folder, so an exception in any later step deletes the
    // partial file as well. The output file is declared after it and is therefore closed before
    // the folder goes.
    FirmwarePackage package(std::move(folder), packageFileName(manifest.targetVersion));
    // A fresh file only: a link planted under the name is refused, never followed.
    QFile out(package.filePath());
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw HttpError(HttpErrorKind::file, out.errorString());
    }
    HttpDownloadLimits limits;
    limits.headersDeadline = _options.timings.downloadHead;
    limits.inactivity = _options.timings.downloadInactivity;
    limits.minimumRate = {_options.timings.downloadRateWindow, _options.timings.downloadMinBytesPerSecond};
    // Allows some slack over the stated size, but never beyond the general cap: a stated 40 MiB
    // permits up to 80 MiB if the cap is higher. The size check above also keeps the doubling from
    // overflowing.
    limits.maxBytes = std::min(manifest.size * 2, maxPackageBytes);
    const qint64 declared = manifest.size;
    HttpProgress report = [progress, declared](qint64 done, qint64 total) {
        // A server that sends no length reports a total below 1; the size from the manifest then
        // stands in, so progress still moves.
        if (progress) {
            progress(fraction(done, total >= 1 ? total : declared));
        }
    };
    const QUrl url = manifest.url;
    try {
        co_await _http.downloadInto(url, &out, limits, std::move(report));
    } catch (const HttpError& error) {
        switch (error.kind()) {
        case HttpErrorKind::timeout:
            throw FirmwareOtaException(QStringLiteral("下载 OTA 包超时"));
        case HttpErrorKind::tooBig:
            throw FirmwareOtaException(QStringLiteral("OTA 包大小超出清单声明"));
        case HttpErrorKind::httpStatus:
            throw FirmwareOtaException(QStringLiteral("下载 OTA 包失败：HTTP ") + QString::number(error.statusCode()));
        default:
            throw;
        }
    }
    // Data may still sit in the buffer of QFile, and a full disk can show up only now. Without
    // this check a truncated file would be returned as a finished download.
    if (!out.flush()) {
        throw HttpError(HttpErrorKind::file, out.errorString());
    }
    out.close();
    if (progress) {
        // Reported after the file is closed, since a total taken from the manifest may have left
        // the last fraction below 1.
        progress(1.0);
    }
    co_return package;
}

// Hashes the file in reads of up to 1 MiB, so memory use does not grow with the package. The path
// must stay valid until the task ends, which means keeping the FirmwarePackage alive meanwhile.
QCoro::Task<void> FirmwareOtaService::verifyPackage(FirmwareOtaManifest manifest, QString filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw HttpError(HttpErrorKind::file, file.errorString());
    }
    Sha256 digest;
    QByteArray chunk(verifyChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        // A negative count is a read error and zero is the end of the file. Treating both as the
        // end would hash a partial file and report a mismatch instead of the disk error.
        if (read < 0) {
            throw HttpError(HttpErrorKind::file, file.errorString());
        }
        if (read == 0) {
            break;
        }
        digest.addData(QByteArrayView(chunk.constData(), read));
        // A zero sleep returns to the event loop after each chunk, so the interface stays
        // responsive while a large package is hashed.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    // Compares the hex texts exactly, so the manifest's hash must use the same letter case as
    // hexResult.
    if (digest.hexResult() != manifest.sha256) {
        throw FirmwareOtaException(QStringLiteral("下载包校验失败：SHA256 不匹配"));
    }
}

QCoro::Task<void> FirmwareOtaService::uploadPackage(QString host, FirmwareOtaManifest manifest, QString filePath,
                                                    int port, FirmwareProgress progress)
{
    const QUrl url = buildDeviceUri(host, port, QStringLiteral("/ota/upload"));
    const qint64 length = QFileInfo(filePath).size();
    HttpHeaders fields{{"targetVersion", manifest.targetVersion.toUtf8()}, {"sha256", manifest.sha256.toUtf8()}};
    HttpFilePart part{"package", packageFileName(manifest.targetVersion), "application/octet-stream", filePath};
    HttpLimits limits = armLimits(_options.timings.uploadReply);
    limits.sendInactivity = _options.timings.uploadInactivity;
    // Ignores the total of the exchange and measures against the file's own length. Multipart
    // framing can push the count slightly past it, which fraction clamps to 1. An empty file
    // reports nothing until the end.
    HttpProgress report = [progress, length](qint64 done, qint64) {
        if (progress && length > 0) {
            progress(fraction(done, length));
        }
    };
    HttpResponse response;
    try {
        response = co_await _http.uploadMultipart(url, std::move(fields), std::move(part), limits, std::move(report));
    } catch (const HttpError& error) {
        if (error.kind() == HttpErrorKind::timeout) {
            throw FirmwareOtaException(QStringLiteral("上传 OTA 包超时"));
        }
        if (error.kind() != HttpErrorKind::httpStatus) {
            throw;
        }
        // Rebuilds the response from the status error, as exchangeKeepingStatus does, because the
        // arm explains a refused upload in its body.
        response = HttpResponse{error.statusCode(), error.body(), {}};
    }
    // Judged before the final progress report, so a refused package ends in an exception and not
    // in a completed bar.
    judgeArmReply(response);
    if (progress) {
        progress(1.0);
    }
}
