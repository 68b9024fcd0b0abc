#include "calibration_runtime.h"

using namespace calibration_read;

namespace {
const Json* at(const Json& json, const char* key)
{
    return json_read::find(json, key);
}

CalibrationRuntimeStatus statusTail(CalibrationRuntimeStatus status, const Json& json)
{
    status.reason = optionalString(at(json, "reason"));
    status.serial = optionalString(at(json, "serial"));
    status.version = optionalString(at(json, "version"));
    (void)optionalString(at(json, "message"));
    return status;
}
}  // namespace

CalibrationRuntimeStatus CalibrationRuntimeStatus::fromHealthJson(const Json& json)
{
    CalibrationRuntimeStatus s;
    s.status = requireString(at(json, "status"), QStringLiteral("健康检查缺少 calibration status"));
    const Json* ok = at(json, "ok");
    if (!ok || !ok->is_boolean()) {
        throw JsonFormatError(QStringLiteral("健康检查缺少 ok"));
    }
    s.ok = ok->get<bool>();
    return statusTail(std::move(s), json);
}

CalibrationRuntimeStatus CalibrationRuntimeStatus::fromControlJson(const Json& json)
{
    CalibrationRuntimeStatus s;
    s.status = requireString(at(json, "status"), QStringLiteral("控制消息缺少 calibration status"));
    s.ok = s.status != QLatin1String("rejected") && s.status != QLatin1String("error");
    return statusTail(std::move(s), json);
}

CalibrationCameraInfo CalibrationCameraInfo::fromJson(const Json& json)
{
    CalibrationCameraInfo c;
    c.cameraId = requireString(at(json, "cameraId"), QStringLiteral("相机缺少 cameraId"));
    (void)requireString(at(json, "backend"), QStringLiteral("相机缺少 backend"));
    c.displayName = requireString(at(json, "displayName"), QStringLiteral("相机缺少 displayName"));
    (void)requireString(at(json, "status"), QStringLiteral("相机缺少 status"));
    c.defaultProfileId = optionalString(at(json, "defaultProfileId"));
    return c;
}

CalibrationProfile CalibrationProfile::fromJson(const Json& json)
{
    CalibrationProfile p;
    p.profileId = requireString(at(json, "profileId"), QStringLiteral("profile 缺少 profileId"));
    p.cameraId = requireString(at(json, "cameraId"), QStringLiteral("profile 缺少 cameraId"));
    (void)requireInt(at(json, "imageWidth"), QStringLiteral("profile 缺少 imageWidth"));
    (void)requireInt(at(json, "imageHeight"), QStringLiteral("profile 缺少 imageHeight"));
    parseMatrix3x3(at(json, "cameraMatrix"));
    (void)parseDoubleList(at(json, "distCoeffs"));
    p.source = optionalString(at(json, "source"));
    return p;
}

CalibrationBoardPreset CalibrationBoardPreset::fromJson(const Json& json)
{
    CalibrationBoardPreset b;
    b.boardId = requireString(at(json, "boardId"), QStringLiteral("board 缺少 boardId"));
    (void)requireString(at(json, "dictionary"), QStringLiteral("board 缺少 dictionary"));
    b.squaresX = requireInt(at(json, "squaresX"), QStringLiteral("board 缺少 squaresX"));
    b.squaresY = requireInt(at(json, "squaresY"), QStringLiteral("board 缺少 squaresY"));
    (void)requireDouble(at(json, "squareLengthMm"), QStringLiteral("board 缺少 squareLengthMm"));
    (void)requireDouble(at(json, "markerLengthMm"), QStringLiteral("board 缺少 markerLengthMm"));
    return b;
}

CalibrationSessionState CalibrationSessionState::fromJson(const Json& json)
{
    CalibrationSessionState s;
    s.sessionId = requireString(at(json, "sessionId"), QStringLiteral("session 缺少 sessionId"));
    s.status = requireString(at(json, "status"), QStringLiteral("session 缺少 status"));
    s.acceptedSamples = intOrZero(at(json, "acceptedSamples"));
    s.rejectedSamples = intOrZero(at(json, "rejectedSamples"));
    s.startedAt = optionalDateTime(at(json, "startedAt"));
    return s;
}

CalibrationSampleSummary CalibrationSampleSummary::fromJson(const Json& json)
{
    CalibrationSampleSummary s;
    s.sampleId = requireString(at(json, "sampleId"), QStringLiteral("sample 缺少 sampleId"));
    s.accepted = requireBool(at(json, "accepted"));
    s.score = optionalDouble(at(json, "score"));
    s.reasons = parseStringList(at(json, "reasons"));
    return s;
}

CalibrationPreviewMetrics CalibrationPreviewMetrics::fromJson(const Json& json)
{
    CalibrationPreviewMetrics m;
    m.sharpness = optionalDouble(at(json, "sharpness"));
    m.exposureScore = optionalDouble(at(json, "exposureScore"));
    const Json* detected = at(json, "boardDetected");
    if (detected && detected->is_boolean()) {
        m.boardDetected = detected->get<bool>();
    }
    m.detectedCorners = optionalInt(at(json, "detectedCorners"));
    m.poseFreshnessMs = optionalInt(at(json, "poseFreshnessMs"));
    m.message = optionalString(at(json, "message"));
    return m;
}

CalibrationRuntimeEvent CalibrationRuntimeEvent::fromJson(const Json& json)
{
    CalibrationRuntimeEvent e;
    e.type = requireString(at(json, "type"), QStringLiteral("runtime event 缺少 type"));
    const Json* metrics = at(json, "metrics");
    if (metrics && metrics->is_object()) {
        e.metrics = CalibrationPreviewMetrics::fromJson(*metrics);
    } else if (e.type == QLatin1String("preview_metrics")) {
        e.metrics = CalibrationPreviewMetrics::fromJson(json);
    }
    const Json* sample = at(json, "sample");
    if (sample && sample->is_object()) {
        e.sample = CalibrationSampleSummary::fromJson(*sample);
    } else if (e.type == QLatin1String("sample_accepted") || e.type == QLatin1String("sample_rejected")) {
        e.sample = CalibrationSampleSummary::fromJson(json);
    }
    e.hint = optionalString(at(json, "hint"));
    if (!e.hint) {
        e.hint = optionalString(at(json, "message"));
    }
    e.errorMessage = optionalString(at(json, "errorMessage"));
    if (!e.errorMessage) {
        e.errorMessage = optionalString(at(json, "reason"));
    }
    return e;
}
