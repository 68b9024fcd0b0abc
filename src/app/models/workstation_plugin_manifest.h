#pragma once

#include "utils/iso_date_time.h"
#include "utils/json_read.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

enum class WorkstationPluginCategory { coreWorkstation, nativeHelper, optionalBackend };

QString workstationPluginCategoryJsonValue(WorkstationPluginCategory category);
QString workstationPluginCategoryLabel(WorkstationPluginCategory category);
// The category whose JSON value equals the trimmed text; throws JsonFormatError otherwise.
WorkstationPluginCategory workstationPluginCategoryFromJsonValue(const QString& text);

// Reading failures are JsonFormatError with the record's own texts, or nlohmann's type_error
// where a value has the wrong JSON kind at a point not checked by name.

// How a plug-in is started. Texts may hold "${bundleRoot}" and "${stateRoot}".
struct WorkstationPluginEntry {
    QString command;
    QStringList args;
    QUrl healthUrl;
    std::optional<QString> workingDirectory;
    std::vector<std::pair<QString, QString>> environment;  // in the object's order
    std::optional<qint64> startupTimeoutSeconds;           // at least 1

    bool operator==(const WorkstationPluginEntry&) const = default;
    static WorkstationPluginEntry fromJson(const Json& json);
    Json toJson() const;
};

// Where a package comes from (an address or a folder on this computer) and its entry.
struct WorkstationPluginPackageInfo {
    std::optional<QUrl> url;
    std::optional<QString> sha256;  // lower case
    std::optional<QString> localDirectory;
    WorkstationPluginEntry entry;

    bool operator==(const WorkstationPluginPackageInfo&) const = default;
    static WorkstationPluginPackageInfo fromJson(const Json& json);
    bool isLocalDirectory() const { return localDirectory.has_value(); }
};

// The packages of one operating system: one for every processor and/or one per architecture.
struct WorkstationPluginPlatformChannel {
    std::optional<WorkstationPluginPackageInfo> defaultPackage;
    std::vector<std::pair<QString, WorkstationPluginPackageInfo>> variants;  // keys as written

    bool operator==(const WorkstationPluginPlatformChannel&) const = default;
    static WorkstationPluginPlatformChannel fromJson(const Json& json);
    std::optional<WorkstationPluginPackageInfo> resolveForArch(const QString& arch) const;
};

// One catalog entry.
struct WorkstationPluginManifest {
    QString pluginId;
    QString name;
    QString version;  // compared as plain text, never parsed
    WorkstationPluginCategory category = WorkstationPluginCategory::coreWorkstation;
    QString description;
    std::optional<QString> summary;
    std::optional<QString> minGuiVersion;
    std::optional<QString> maxGuiVersion;
    std::vector<std::pair<QString, WorkstationPluginPlatformChannel>> platforms;

    bool operator==(const WorkstationPluginManifest&) const = default;
    static WorkstationPluginManifest fromJson(const Json& json);

    // The package of this station's operating system (hostPlatformName()) for `arch`.
    std::optional<WorkstationPluginPackageInfo> resolveForPlatform(const QString& arch) const;
    // Both bounds inclusive; throws JsonFormatError when a version is not a semantic version.
    bool isCompatibleWithGuiVersion(const QString& guiVersion) const;
};

struct WorkstationPluginCatalog {
    std::optional<IsoDateTime> generatedAt;
    QList<WorkstationPluginManifest> plugins;

    bool operator==(const WorkstationPluginCatalog&) const = default;
    static WorkstationPluginCatalog fromJson(const Json& json);
    // Text that is not JSON fails with the JSON reader's own error (nlohmann parse_error).
    static WorkstationPluginCatalog fromJsonString(const QString& text);
};

namespace plugin_read {
// Optional texts: a JSON text whose trimmed form is not empty, else none.
std::optional<QString> optionalText(const Json& object, const char* key);
// As optionalText; none fails with `path` + " 缺失".
QString requiredText(const Json& object, const char* key, const QString& path);
// The optional-time reader: a non-blank ISO-8601 text, to the microsecond.
std::optional<IsoDateTime> optionalTime(const Json& object, const char* key);
// "2026-03-01T08:30:15.250Z", with three more digits when the microseconds are not zero.
QString utcTimeText(const IsoDateTime& time);
}  // namespace plugin_read
