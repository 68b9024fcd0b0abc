#pragma once

#include "communication/host_lookup.h"
#include "communication/http_exchange.h"
#include "models/app_update_manifest.h"
#include "utils/user_facing_error.h"

#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class AppInfo;
class UrlOpener;

enum class AppUpdateCheckStatus { updateAvailable, upToDate, noUpdateUrlForPlatform, noUpdateForArchitecture, fetchFailed };

QString appUpdateCheckStatusText(AppUpdateCheckStatus status);

struct AppUpdateCheckResult {
    AppUpdateCheckStatus status = AppUpdateCheckStatus::fetchFailed;
    QString currentVersion;
    std::optional<qint64> currentBuildNumber;
    std::optional<AppUpdateManifest> manifest;
    QString platform;
    QString arch;
    std::optional<PlatformUpdateInfo> resolvedPlatformInfo;
    std::optional<QString> message;

    QString currentDisplayVersion() const;
    QString latestDisplayVersion() const;
    std::optional<PlatformUpdateInfo> platformInfo() const;
};

// The failure of openUpdateUrl, with the text shown to the user.
class AppUpdateServiceException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Asks the maker's update server whether a newer build of this application exists.
class AppUpdateService {
public:
    struct Options {
        // The build's update server plus the manifest path.
        QUrl manifestUri = defaultManifestUri();
        QString platform = defaultPlatform();
        QString arch = defaultArch();
        // Whole exchange, not just inactivity.
        std::chrono::milliseconds timeout{8000};
        // Extra trusted roots (tests trust their local server's certificate this way).
        QList<QSslCertificate> extraCaCertificates;
        // Version text and build-number text of the running application; throws when unknown.
        std::function<std::pair<QString, QString>()> packageInfoLoader;
        // The host's plug-in that opens an address in the system browser; none refuses every address.
        UrlOpener* urlOpener = nullptr;
        // Asked before any HTTPS set-up, unless a proxy carries the request.
        std::function<QCoro::Task<HostLookupOutcome>(QString, std::chrono::milliseconds)> hostLookup = lookUpHost;
    };

    // Reads the version from `appInfo` and opens links with `urlOpener` (the host's plug-ins).
    AppUpdateService(AppInfo* appInfo, UrlOpener* urlOpener);
    explicit AppUpdateService(Options options);
    ~AppUpdateService();

    // Never throws for network, HTTP or format problems: those come back as fetchFailed.
    QCoro::Task<AppUpdateCheckResult> checkForUpdate();
    // Opens an https address; throws AppUpdateServiceException.
    QCoro::Task<void> openUpdateUrl(QString url);

    // Throws JsonFormatError when either version is not a semantic version.
    static bool isRemoteNewer(const QString& currentVersion, std::optional<qint64> currentBuild,
                              const QString& manifestVersion, std::optional<qint64> manifestBuild);

    static QUrl defaultManifestUri();
    static QString defaultPlatform();
    static QString defaultArch();

    const Options& options() const { return _options; }

private:
    Options _options;
    // The update server may hand the manifest on to another HTTPS host, never to plain HTTP.
    HttpExchange _http{nullptr, HttpRedirects::httpsOnly};
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
