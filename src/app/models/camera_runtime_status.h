#pragma once

#include "utils/json_read.h"

#include <QString>

#include <optional>

// What the arm's camera-preview runtime reports, on a control reply or a health reply.
struct CameraPreviewRuntimeStatus {
    QString status;
    bool ok = false;
    std::optional<QString> reason;
    std::optional<QString> serial;
    std::optional<QString> version;

    bool operator==(const CameraPreviewRuntimeStatus&) const = default;

    // Ready only when the runtime says both.
    bool isReady() const { return ok && status == QLatin1String("ready"); }

    // Throw JsonFormatError with the fixed texts when "status" (or "ok") is missing.
    static CameraPreviewRuntimeStatus fromControlJson(const Json& json);
    static CameraPreviewRuntimeStatus fromHealthJson(const Json& json);

    // A text of at least one character; anything else (numbers, booleans, "") is absent.
    static std::optional<QString> optionalString(const Json& object, std::string_view key);
    static QString requireString(const Json& object, std::string_view key, const QString& message);
};

// What the arm's capture runtime reports; never fails to read.
struct CaptureRuntimeStatus {
    QString status = QStringLiteral("unknown");
    QString serial;
    QString version;
    std::optional<QString> reason;  // control replies only
    std::optional<bool> ok;         // health replies only

    bool operator==(const CaptureRuntimeStatus&) const = default;

    bool isReady() const { return ok.value_or(false) || status == QLatin1String("ready"); }

    static CaptureRuntimeStatus fromControlJson(const Json& json);
    static CaptureRuntimeStatus fromHealthJson(const Json& json);
};
