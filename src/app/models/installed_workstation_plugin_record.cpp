/*
 * Converts plug-in registry records between JSON and the typed form, and derives changed copies
 * and package descriptions from them. Reading is strict about the id, version, folder and entry,
 * while the label, times and last error may be missing. Writing uses the same keys, so what toJson
 * produces can be given back to fromJson. Records are changed by copying: copyWith leaves the
 * original as it was.
 */
#include "installed_workstation_plugin_record.h"

#include <chrono>

IsoDateTime utcNow()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return IsoDateTime::fromMicrosSinceEpoch(std::chrono::duration_cast<std::chrono::microseconds>(now).count(), true);
}

InstalledWorkstationPluginRecord InstalledWorkstationPluginRecord::fromJson(const Json& json, const IsoDateTime& now)
{
    using namespace plugin_read;
    InstalledWorkstationPluginRecord record;
    record.pluginId = requiredText(json, "pluginId", QStringLiteral("pluginId"));
    record.version = requiredText(json, "version", QStringLiteral("version"));
    record.installDir = requiredText(json, "installDir", QStringLiteral("installDir"));
    // Anything but an object (absent included) is a damaged record: get_ref throws type_error.
    const Json* entry = json_read::find(json, "entry");
    // A default Json is null, so an absent entry fails the object check in the same way as one of
    // the wrong type.
    const Json missing;
    (void)(entry ? *entry : missing).get_ref<const Json::object_t&>();
    // The pointer cannot be null here, because the check above has thrown in that case.
    record.entry = WorkstationPluginEntry::fromJson(*entry);
    const std::optional<IsoDateTime> installedAt = optionalTime(json, "installedAt");
    record.installedAt = installedAt ? *installedAt : now;
    record.sourceLabel = optionalText(json, "sourceLabel");
    record.lastStartedAt = optionalTime(json, "lastStartedAt");
    record.lastError = optionalText(json, "lastError");
    return record;
}

Json InstalledWorkstationPluginRecord::toJson() const
{
    using plugin_read::utcTimeText;
    Json json = Json::object();
    json["pluginId"] = pluginId.toStdString();
    json["version"] = version.toStdString();
    json["installDir"] = installDir.toStdString();
    json["entry"] = entry.toJson();
    json["installedAt"] = utcTimeText(installedAt).toStdString();
    // Fields without a value are left out rather than written as null.
    if (sourceLabel) {
        json["sourceLabel"] = sourceLabel->toStdString();
    }
    if (lastStartedAt) {
        json["lastStartedAt"] = utcTimeText(*lastStartedAt).toStdString();
    }
    if (lastError) {
        json["lastError"] = lastError->toStdString();
    }
    return json;
}

// The outer optional says whether to change a field, the inner one what to set. A bare
// std::nullopt therefore keeps lastError; clearing it takes an outer optional that holds an empty
// std::optional<QString>.
InstalledWorkstationPluginRecord InstalledWorkstationPluginRecord::copyWith(
    std::optional<QString> newInstallDir, std::optional<std::optional<IsoDateTime>> newLastStartedAt,
    std::optional<std::optional<QString>> newLastError) const
{
    InstalledWorkstationPluginRecord copy = *this;
    if (newInstallDir) {
        copy.installDir = *newInstallDir;
    }
    if (newLastStartedAt) {
        copy.lastStartedAt = *newLastStartedAt;
    }
    if (newLastError) {
        copy.lastError = *newLastError;
    }
    return copy;
}

WorkstationPluginPackageInfo InstalledWorkstationPluginRecord::entryToPackageInfo() const
{
    // Only the folder and entry are filled in; the other package fields keep their defaults.
    WorkstationPluginPackageInfo package;
    package.localDirectory = installDir;
    package.entry = entry;
    return package;
}
