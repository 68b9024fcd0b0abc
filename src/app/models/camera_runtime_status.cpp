/*
 * Reads the status replies of two runtimes with different strictness. The preview readers go
 * through requireString and throw when the status is unusable, so their callers must be ready for
 * JsonFormatError. The capture readers fill gaps with defaults, and they accept numbers as text
 * where the preview readers treat them as absent.
 */
#include "camera_runtime_status.h"

namespace {
// Any present value in its text form (a number as its decimal text); none for absent or null.
std::optional<QString> anyText(const Json& object, std::string_view key)
{
    const Json* value = json_read::find(object, key);
    return value ? json_read::toAnyText(*value) : std::nullopt;
}

CaptureRuntimeStatus captureCommon(const Json& json)
{
    CaptureRuntimeStatus status;
    status.status = anyText(json, "status").value_or(QStringLiteral("unknown"));
    status.serial = anyText(json, "serial").value_or(QString());
    status.version = anyText(json, "version").value_or(QString());
    return status;
}
}  // namespace

std::optional<QString> CameraPreviewRuntimeStatus::optionalString(const Json& object, std::string_view key)
{
    const Json* value = json_read::find(object, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    QString text = QString::fromStdString(value->get<std::string>());
    return text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
}

// A wrong type or an empty text throws just like a missing key, because optionalString reports all
// three as none.
QString CameraPreviewRuntimeStatus::requireString(const Json& object, std::string_view key, const QString& message)
{
    std::optional<QString> text = optionalString(object, key);
    if (!text) {
        throw JsonFormatError(message);
    }
    return *text;
}

CameraPreviewRuntimeStatus CameraPreviewRuntimeStatus::fromControlJson(const Json& json)
{
    CameraPreviewRuntimeStatus status;
    status.status = requireString(json, "status", QStringLiteral("控制消息缺少 preview status"));
    // Control replies get ok from the status word: any word but these two gives true, yet isReady
    // still demands "ready".
    status.ok = status.status != QLatin1String("rejected") && status.status != QLatin1String("error");
    status.reason = optionalString(json, "reason");
    status.serial = optionalString(json, "serial");
    status.version = optionalString(json, "version");
    return status;
}

CameraPreviewRuntimeStatus CameraPreviewRuntimeStatus::fromHealthJson(const Json& json)
{
    CameraPreviewRuntimeStatus status;
    status.status = requireString(json, "status", QStringLiteral("健康检查缺少 preview status"));
    const Json* ok = json_read::find(json, "ok");
    // The text "true" or the number 1 is refused too. The status was checked before, so a reply
    // lacking both is reported for its status.
    if (!ok || !ok->is_boolean()) {
        throw JsonFormatError(QStringLiteral("健康检查缺少 ok"));
    }
    status.ok = ok->get<bool>();
    status.reason = optionalString(json, "reason");
    status.serial = optionalString(json, "serial");
    status.version = optionalString(json, "version");
    return status;
}

CaptureRuntimeStatus CaptureRuntimeStatus::fromControlJson(const Json& json)
{
    // ok stays none here, which leaves isReady to the status word alone.
    CaptureRuntimeStatus status = captureCommon(json);
    status.reason = anyText(json, "reason");
    return status;
}

CaptureRuntimeStatus CaptureRuntimeStatus::fromHealthJson(const Json& json)
{
    CaptureRuntimeStatus status = captureCommon(json);
    const Json* ok = json_read::find(json, "ok");
    // A missing or non-boolean ok becomes false rather than none; isReady can still hold through
    // the status "ready".
    status.ok = ok && ok->is_boolean() && ok->get<bool>();
    return status;
}
