#pragma once

#include <QLatin1String>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The one rule that picks a download for a processor: the variant whose key names the same
// architecture, else a variant for every architecture, else the channel's default.
// `normalize` folds aliases ("amd64" -> "x64"); the catch-all keys are matched as written.
template <class T, class Normalize>
std::optional<T> resolveArchVariant(const std::vector<std::pair<QString, T>>& variants,
                                    const std::optional<T>& defaultValue, const QString& arch, Normalize normalize)
{
    if (variants.empty()) {
        return defaultValue;
    }
    if (const std::optional<QString> key = normalize(std::optional<QString>(arch))) {
        for (const auto& [k, value] : variants) {
            if (normalize(std::optional<QString>(k)) == key) {
                return value;
            }
        }
    }
    for (const char* fallback : {"universal", "all", "any"}) {
        for (const auto& [k, value] : variants) {
            if (k == QLatin1String(fallback)) {
                return value;
            }
        }
    }
    return defaultValue;
}
