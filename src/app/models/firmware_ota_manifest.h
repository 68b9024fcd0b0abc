#pragma once

#include "utils/json_read.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The firmware release to install, as the maker's update server describes it. Built only by
// fromJson; every field is set (the notes may be empty).
struct FirmwareOtaManifest {
    QString targetVersion;
    QString arch;
    QString sha256;  // lower case
    qint64 size = 0;  // bytes, at least 1
    QUrl url;
    QStringList releaseNotes;
    QString minBootstrapVersion;

    // Throws JsonFormatError with the first failed check's message.
    static FirmwareOtaManifest fromJson(const Json& json);
    // The entry of "components" that describes the arm's package, or an empty object.
    static Json pickComponent(const Json& json);
};

// The arm's answer to "/ota/info"; the other required keys are checked and not kept.
struct DeviceOtaInfo {
    QString swVersion;

    static DeviceOtaInfo fromJson(const Json& json);
};

// The arm's answer to "/ota/status".
struct DeviceOtaStatus {
    QString state;
    QString currentVersion;
    std::optional<QString> error;

    // "success", "failed" and "rolled_back" end an upgrade.
    bool isFinal() const;

    static DeviceOtaStatus fromJson(const Json& json);
};
