#pragma once

#include "communication/http_exchange.h"
#include "models/firmware_ota_manifest.h"
#include "utils/user_facing_error.h"

#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The failure of a firmware-update step, with the text shown to the user.
class FirmwareOtaException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

struct FirmwareOtaTimings {
    // Whole exchange: manifest, and each request to the arm but the upload.
    std::chrono::milliseconds request{12000};
    // Download: until the reply's head, then each silence in the body.
    std::chrono::milliseconds downloadHead{12000};
    std::chrono::milliseconds downloadInactivity{12000};
    // Download: below this average over any such window the download fails as timed out.
    std::chrono::milliseconds downloadRateWindow{60000};
    qint64 downloadMinBytesPerSecond = 16 * 1024;
    // Upload: each silence while sending, then until the reply's head.
    std::chrono::milliseconds uploadInactivity{12000};
    std::chrono::milliseconds uploadReply{12000};
};

// A downloaded package in its own private folder (0700), removed with this object.
class FirmwarePackage {
public:
    FirmwarePackage() = default;
    FirmwarePackage(std::unique_ptr<QTemporaryDir> folder, QString fileName);
    FirmwarePackage(FirmwarePackage&&) noexcept = default;
    FirmwarePackage& operator=(FirmwarePackage&&) noexcept = default;
    ~FirmwarePackage();

    bool isNull() const { return !_folder; }
    QString filePath() const;
    QString folderPath() const;
    // Removes the folder now.
    void remove();

private:
    std::unique_ptr<QTemporaryDir> _folder;
    QString _fileName;
};

// Fraction from 0 to 1.
using FirmwareProgress = std::function<void(double)>;

// Client of the maker's firmware manifest and of the arm's firmware-update service. Each
// operation stands alone; one upgrade at a time, which the caller ensures.
class FirmwareOtaService {
public:
    struct Options {
        QUrl manifestUri = defaultManifestUri();
        FirmwareOtaTimings timings;
        // Extra trusted roots (tests trust their local server's certificate this way).
        QList<QSslCertificate> extraCaCertificates;
        // Where the private package folders are made; the system's temporary folder when empty.
        QString temporaryRoot;
    };

    FirmwareOtaService();
    explicit FirmwareOtaService(Options options);

    QCoro::Task<FirmwareOtaManifest> fetchManifest();
    QCoro::Task<DeviceOtaInfo> fetchDeviceInfo(QString host, int port);
    QCoro::Task<DeviceOtaStatus> fetchStatus(QString host, int port);
    QCoro::Task<void> preflight(QString host, FirmwareOtaManifest manifest, int port);
    QCoro::Task<FirmwarePackage> downloadPackage(FirmwareOtaManifest manifest, FirmwareProgress progress = {});
    // Reads 1 MiB per turn of the event loop, so the window stays responsive.
    QCoro::Task<void> verifyPackage(FirmwareOtaManifest manifest, QString filePath);
    QCoro::Task<void> uploadPackage(QString host, FirmwareOtaManifest manifest, QString filePath, int port,
                                    FirmwareProgress progress = {});
    QCoro::Task<void> apply(QString host, FirmwareOtaManifest manifest, int port);

    static bool isRemoteNewer(const QString& currentVersion, const QString& targetVersion);
    // The user-facing text for the arm's refusal code.
    static QString humanizeReason(const std::optional<QString>& reason);
    // "vantorarm-rpi-" + the version (only [0-9A-Za-z.+-] kept, at most 64) + ".tar.gz".
    static QString packageFileName(const QString& targetVersion);
    // http://host:port/path for an IP address or a host name; throws HttpError network otherwise.
    static QUrl buildDeviceUri(const QString& host, int port, const QString& path);

    static QUrl defaultManifestUri();

    // Far above any firmware: a manifest size beyond it is refused as invalid, and no download
    // writes more.
    static constexpr qint64 maxPackageBytes = qint64(2) << 30;

    const Options& options() const { return _options; }

private:
    QCoro::Task<void> sendArmCommand(QUrl url, Json body);

    Options _options;
    HttpExchange _http;
};
