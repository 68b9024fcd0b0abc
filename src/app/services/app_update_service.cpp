/*
 * Checks an update manifest against the running application and opens the download link. A check
 * reads the local version, requires an HTTPS address, looks up the host, downloads the manifest,
 * picks the entry for this platform and architecture, and finally compares versions. Each stage
 * can end the check early with its own status, and the result is filled in as it goes, so even a
 * failed one still carries the current version. One time limit spans the lookup and the download.
 */
#include "app_update_service.h"

#include "platform/app_info.h"
#include "platform/url_opener.h"
#include "services/update_server.h"
#include "utils/semantic_version.h"

#include <QElapsedTimer>
#include <QSysInfo>

namespace {
// 1,048,576 bytes, passed to the download as its body limit so that an oversized reply is not read
// in full.
constexpr qint64 maxManifestBytes = 1 << 20;

// Version "1.4.0" with build 12 gives "1.4.0+12"; without a build number the version stands alone.
QString formatVersion(const QString& version, std::optional<qint64> build)
{
    return build ? version + QLatin1Char('+') + QString::number(*build) : version;
}

// The texts the update check gives for each way the fetch can fail; a transport failure by its
// Chinese name (the exchange logs Qt's own words).
QString fetchFailureText(const HttpError& error)
{
    switch (error.kind()) {
    case HttpErrorKind::httpStatus:
        return QStringLiteral("HTTP ") + QString::number(error.statusCode());
    case HttpErrorKind::tooBig:
        return QStringLiteral("更新清单过大");
    case HttpErrorKind::badUtf8:
    case HttpErrorKind::badJson:
        return QStringLiteral("更新清单不是有效的 JSON");
    case HttpErrorKind::notObject:
        return QStringLiteral("更新清单格式错误");
    default:
        return error.message();
    }
}

// Works on its own copy of the result: version, platform and architecture are kept, while the
// manifest and the resolved entry are dropped so that no half-checked data goes out with a
// failure.
AppUpdateCheckResult failed(AppUpdateCheckResult result, const QString& message)
{
    result.status = AppUpdateCheckStatus::fetchFailed;
    result.message = message;
    result.manifest.reset();
    result.resolvedPlatformInfo.reset();
    return result;
}
}  // namespace

QString appUpdateCheckStatusText(AppUpdateCheckStatus status)
{
    // Indexed by the enum's numeric value, so the names must stay in the order of
    // AppUpdateCheckStatus; a value added there needs its name at the same place here.
    static const char* const names[] = {"updateAvailable", "upToDate", "noUpdateUrlForPlatform",
                                        "noUpdateForArchitecture", "fetchFailed"};
    return QStringLiteral("AppUpdateCheckStatus.") + QLatin1String(names[int(status)]);
}

QString AppUpdateCheckResult::currentDisplayVersion() const
{
    return formatVersion(currentVersion, currentBuildNumber);
}

QString AppUpdateCheckResult::latestDisplayVersion() const
{
    return manifest ? formatVersion(manifest->version, manifest->buildNumber) : QString();
}

std::optional<PlatformUpdateInfo> AppUpdateCheckResult::platformInfo() const
{
    // The entry stored by a completed comparison wins. Otherwise it is looked up again from the
    // manifest, which gives nothing after a failed check because failed() clears both.
    if (resolvedPlatformInfo) {
        return resolvedPlatformInfo;
    }
    if (manifest) {
        if (const PlatformUpdateChannel* channel = manifest->channel(platform)) {
            return channel->resolveForArch(arch);
        }
    }
    return std::nullopt;
}

AppUpdateService::AppUpdateService(AppInfo* appInfo, UrlOpener* urlOpener) : AppUpdateService(Options{})
{
    _options.urlOpener = urlOpener;
    // Runs at each check, not at construction, so appInfo must outlive the service. A null appInfo
    // therefore shows up as an exception from checkForUpdate().
    _options.packageInfoLoader = [appInfo]() -> std::pair<QString, QString> {
        if (!appInfo) {
            throw std::runtime_error("无法读取应用版本");
        }
        return {appInfo->version(), appInfo->buildNumber()};
    };
}

AppUpdateService::AppUpdateService(Options options) : _options(std::move(options))
{
    _http.setExtraCaCertificates(_options.extraCaCertificates);
}

AppUpdateService::~AppUpdateService()
{
    *_alive = false;
}

QUrl AppUpdateService::defaultManifestUri()
{
    return UpdateServer::appManifestUri();
}

QString AppUpdateService::defaultPlatform()
{
    return hostPlatformName();
}

QString AppUpdateService::defaultArch()
{
    return hostArchKey();
}

// The version decides first and the build number only breaks a tie: remote 1.4.0 beats current
// 1.3.9 whatever the builds are. With equal versions a missing build counts as 0, so remote build
// 12 is newer than none, while two missing builds are not newer.
bool AppUpdateService::isRemoteNewer(const QString& currentVersion, std::optional<qint64> currentBuild,
                                     const QString& manifestVersion, std::optional<qint64> manifestBuild)
{
    const std::optional<SemanticVersion> current = SemanticVersion::parse(currentVersion);
    if (!current) {
        throw JsonFormatError(QStringLiteral("版本号格式错误: ") + currentVersion);
    }
    const std::optional<SemanticVersion> remote = SemanticVersion::parse(manifestVersion);
    if (!remote) {
        throw JsonFormatError(QStringLiteral("版本号格式错误: ") + manifestVersion);
    }
    const int order = compareSemanticVersions(*remote, *current);
    if (order != 0) {
        return order > 0;
    }
    return manifestBuild.value_or(0) > currentBuild.value_or(0);
}

QCoro::Task<AppUpdateCheckResult> AppUpdateService::checkForUpdate()
{
    AppUpdateCheckResult result;
    // A failure to read our own version is a fault of the build, not of the server: not caught.
    const auto [version, build] = _options.packageInfoLoader ? _options.packageInfoLoader()
                                                             : throw std::runtime_error("无法读取应用版本");
    result.currentVersion = version;
    result.currentBuildNumber = json_read::parseInt(build.trimmed().toStdString());
    result.platform = _options.platform;
    result.arch = _options.arch;

    // Tested before the lookup, so a plain HTTP address causes no network traffic at all.
    if (_options.manifestUri.scheme() != QLatin1String("https")) {
        co_return failed(result, QStringLiteral("更新清单地址必须使用 HTTPS"));
    }

    // Without a network the check ends here: the TLS back-end is never loaded for nothing.
    const std::shared_ptr<bool> alive = _alive;
    // Copied, like the alive flag, into locals of the coroutine, because the service may be
    // destroyed while the lookup is pending.
    const QUrl manifestUri = _options.manifestUri;
    const std::chrono::milliseconds timeout = _options.timeout;
    QElapsedTimer elapsed;
    elapsed.start();
    // With a proxy in use the local lookup is skipped, since the proxy can resolve names this
    // computer cannot.
    if (!HttpExchange::goesThroughProxy(manifestUri)) {
        const QString host = manifestUri.host();
        const HostLookupOutcome lookup = co_await _options.hostLookup(host, timeout);
        // The destructor clears the flag, and the shared pointer keeps it readable afterwards.
        // This must come before the next use of _http, which belongs to the service.
        if (!*alive) {
            co_return failed(result, HttpError::messageFor(HttpErrorKind::cancelled));
        }
        if (lookup == HostLookupOutcome::timedOut) {
            co_return failed(result, HttpError::messageFor(HttpErrorKind::timeout));
        }
        if (lookup == HostLookupOutcome::notFound) {
            // What the HTTP client itself reports for a host that does not resolve.
            co_return failed(result, HttpError::transport(QNetworkReply::HostNotFoundError, {}).message());
        }
    }

    Json json;
    try {
        HttpLimits limits;
        const std::chrono::milliseconds spent(elapsed.elapsed());
        // The lookup's time is taken off the limit: 8000 ms with 1500 ms spent leaves 6500 ms. If
        // nothing is left the deadline is 1 ms, never zero or negative.
        limits.deadline = std::max(std::chrono::milliseconds(1), timeout - spent);
        limits.maxBodyBytes = maxManifestBytes;
        HttpHeaders headers{{"Accept", "application/json"}};
        const HttpResponse response = co_await _http.get(manifestUri, std::move(headers), limits);
        // Any other status that arrives as a plain response gets the same text as one reported
        // through HttpError.
        if (response.status != 200) {
            co_return failed(result, QString::fromLatin1("HTTP ") + QString::number(response.status));
        }
        json = response.jsonObject();
    } catch (const HttpError& error) {
        co_return failed(result, fetchFailureText(error));
    }
    try {
        // From here on only locals and static functions are used, so no further look at the alive
        // flag is needed. An exception while reading the manifest or comparing versions becomes
        // fetchFailed.
        result.manifest = AppUpdateManifest::fromJson(json);
        const PlatformUpdateChannel* channel = result.manifest->channel(result.platform);
        if (!channel) {
            result.status = AppUpdateCheckStatus::noUpdateUrlForPlatform;
            co_return result;
        }
        const std::optional<PlatformUpdateInfo> entry = channel->resolveForArch(result.arch);
        if (!entry) {
            result.status = AppUpdateCheckStatus::noUpdateForArchitecture;
            result.message = QStringLiteral("当前架构无可用更新");
            co_return result;
        }
        // The manifest came over HTTPS, but the link inside it is separate data and has to meet
        // the same rule before the versions are compared.
        if (entry->url.scheme() != QLatin1String("https")) {
            result.status = AppUpdateCheckStatus::noUpdateUrlForPlatform;
            result.message = QStringLiteral("更新链接必须使用 HTTPS");
            co_return result;
        }
        const bool newer =
            isRemoteNewer(result.currentVersion, result.currentBuildNumber, result.manifest->version,
                          result.manifest->buildNumber);
        result.status = newer ? AppUpdateCheckStatus::updateAvailable : AppUpdateCheckStatus::upToDate;
        // Stored for upToDate as well as updateAvailable; the early returns above leave it empty.
        result.resolvedPlatformInfo = entry;
        co_return result;
    } catch (const JsonFormatError& error) {
        co_return failed(result, error.message());
    } catch (const std::exception& error) {
        co_return failed(result, QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> AppUpdateService::openUpdateUrl(QString url)
{
    // Surrounding blanks are removed first because strict parsing rejects malformed text instead
    // of repairing it.
    const QUrl address(url.trimmed(), QUrl::StrictMode);
    // Only web downloads: a file:, smb: or custom-scheme address from the server is refused.
    if (!address.isValid() || address.scheme() != QLatin1String("https") || address.host().isEmpty()) {
        throw AppUpdateServiceException(QStringLiteral("更新链接无效"));
    }
    // A missing opener and one that reports failure give the caller the same error.
    if (!_options.urlOpener || !_options.urlOpener->openUrl(address)) {
        throw AppUpdateServiceException(QStringLiteral("无法打开更新链接"));
    }
    co_return;
}
