/*
 * Builds the calibration status, device, session, sample and event records from JSON messages. The
 * readers look up keys through at() and hand the result to the calibration_read functions, so a
 * failed mandatory key throws JsonFormatError and no partly filled record is returned. Some keys
 * are checked without being kept, and a message lacking them still fails. CalibrationRuntimeEvent
 * sits on top and delegates to the metrics and sample readers.
 */
#include "calibration_runtime.h"

// Qualified, not a using-directive: sources compile in batches, where one would reach the next file.
namespace cr = calibration_read;

namespace {
const Json* at(const Json& json, const char* key)
{
    return json_read::find(json, key);
}

// Shared end of both status readers: adds the optional texts and leaves the status and ok set by
// the caller alone.
CalibrationRuntimeStatus statusTail(CalibrationRuntimeStatus status, const Json& json)
{
    status.reason = cr::optionalString(at(json, "reason"));
    status.serial = cr::optionalString(at(json, "serial"));
    status.version = cr::optionalString(at(json, "version"));
    (void)cr::optionalString(at(json, "message"));
    return status;
}
}  // namespace

CalibrationRuntimeStatus CalibrationRuntimeStatus::fromHealthJson(const Json& json)
{
    CalibrationRuntimeStatus s;
    s.status = cr::requireString(at(json, "status"), QStringLiteral("健康检查缺少 calibration status"));
    // Here ok comes from the message and must be a JSON boolean; fromControlJson works it out from
    // status instead.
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
    s.status = cr::requireString(at(json, "status"), QStringLiteral("控制消息缺少 calibration status"));
    // Anything but these two exact words counts as ok, so an unfamiliar status gives true.
    // requireString has already trimmed the text, so padding does not affect the comparison.
    s.ok = s.status != QLatin1String("rejected") && s.status != QLatin1String("error");
    return statusTail(std::move(s), json);
}

// backend and status must be non-blank text although neither is stored; a camera without them is
// rejected.
CalibrationCameraInfo CalibrationCameraInfo::fromJson(const Json& json)
{
    CalibrationCameraInfo c;
    c.cameraId = cr::requireString(at(json, "cameraId"), QStringLiteral("相机缺少 cameraId"));
    (void)cr::requireString(at(json, "backend"), QStringLiteral("相机缺少 backend"));
    c.displayName = cr::requireString(at(json, "displayName"), QStringLiteral("相机缺少 displayName"));
    (void)cr::requireString(at(json, "status"), QStringLiteral("相机缺少 status"));
    c.defaultProfileId = cr::optionalString(at(json, "defaultProfileId"));
    return c;
}

CalibrationProfile CalibrationProfile::fromJson(const Json& json)
{
    CalibrationProfile p;
    p.profileId = cr::requireString(at(json, "profileId"), QStringLiteral("profile 缺少 profileId"));
    p.cameraId = cr::requireString(at(json, "cameraId"), QStringLiteral("profile 缺少 cameraId"));
    (void)cr::requireInt(at(json, "imageWidth"), QStringLiteral("profile 缺少 imageWidth"));
    (void)cr::requireInt(at(json, "imageHeight"), QStringLiteral("profile 缺少 imageHeight"));
    // The matrix is validated and then dropped. distCoeffs may be absent, but one unreadable item
    // in it rejects the profile.
    cr::parseMatrix3x3(at(json, "cameraMatrix"));
    (void)cr::parseDoubleList(at(json, "distCoeffs"));
    p.source = cr::optionalString(at(json, "source"));
    return p;
}

// The dictionary and both lengths are mandatory too, though only checked.
CalibrationBoardPreset CalibrationBoardPreset::fromJson(const Json& json)
{
    CalibrationBoardPreset b;
    b.boardId = cr::requireString(at(json, "boardId"), QStringLiteral("board 缺少 boardId"));
    (void)cr::requireString(at(json, "dictionary"), QStringLiteral("board 缺少 dictionary"));
    b.squaresX = cr::requireInt(at(json, "squaresX"), QStringLiteral("board 缺少 squaresX"));
    b.squaresY = cr::requireInt(at(json, "squaresY"), QStringLiteral("board 缺少 squaresY"));
    (void)cr::requireDouble(at(json, "squareLengthMm"), QStringLiteral("board 缺少 squareLengthMm"));
    (void)cr::requireDouble(at(json, "markerLengthMm"), QStringLiteral("board 缺少 markerLengthMm"));
    return b;
}

CalibrationSessionState CalibrationSessionState::fromJson(const Json& json)
{
    CalibrationSessionState s;
    s.sessionId = cr::requireString(at(json, "sessionId"), QStringLiteral("session 缺少 sessionId"));
    s.status = cr::requireString(at(json, "status"), QStringLiteral("session 缺少 status"));
    // An absent or unreadable count becomes 0, so 0 does not prove that a count was sent.
    s.acceptedSamples = cr::intOrZero(at(json, "acceptedSamples"));
    s.rejectedSamples = cr::intOrZero(at(json, "rejectedSamples"));
    s.startedAt = cr::optionalDateTime(at(json, "startedAt"));
    return s;
}

CalibrationSampleSummary CalibrationSampleSummary::fromJson(const Json& json)
{
    CalibrationSampleSummary s;
    s.sampleId = cr::requireString(at(json, "sampleId"), QStringLiteral("sample 缺少 sampleId"));
    s.accepted = cr::requireBool(at(json, "accepted"));
    s.score = cr::optionalDouble(at(json, "score"));
    s.reasons = cr::parseStringList(at(json, "reasons"));
    return s;
}

CalibrationPreviewMetrics CalibrationPreviewMetrics::fromJson(const Json& json)
{
    CalibrationPreviewMetrics m;
    m.sharpness = cr::optionalDouble(at(json, "sharpness"));
    m.exposureScore = cr::optionalDouble(at(json, "exposureScore"));
    // No key is mandatory in this record; a missing or non-boolean boardDetected leaves the member
    // at its initial value.
    const Json* detected = at(json, "boardDetected");
    if (detected && detected->is_boolean()) {
        m.boardDetected = detected->get<bool>();
    }
    m.detectedCorners = cr::optionalInt(at(json, "detectedCorners"));
    m.poseFreshnessMs = cr::optionalInt(at(json, "poseFreshnessMs"));
    m.message = cr::optionalString(at(json, "message"));
    return m;
}

CalibrationRuntimeEvent CalibrationRuntimeEvent::fromJson(const Json& json)
{
    CalibrationRuntimeEvent e;
    e.type = cr::requireString(at(json, "type"), QStringLiteral("runtime event 缺少 type"));
    // A nested metrics object is used whatever the event type; without one, a preview_metrics
    // event is itself read as the metrics.
    const Json* metrics = at(json, "metrics");
    if (metrics && metrics->is_object()) {
        e.metrics = CalibrationPreviewMetrics::fromJson(*metrics);
    } else if (e.type == QLatin1String("preview_metrics")) {
        e.metrics = CalibrationPreviewMetrics::fromJson(json);
    }
    // The flat form reads the event itself as the sample, so a sample_accepted event without a
    // sampleId or a boolean accepted throws and yields no event. The type does not set accepted;
    // the key does.
    const Json* sample = at(json, "sample");
    if (sample && sample->is_object()) {
        e.sample = CalibrationSampleSummary::fromJson(*sample);
    } else if (e.type == QLatin1String("sample_accepted") || e.type == QLatin1String("sample_rejected")) {
        e.sample = CalibrationSampleSummary::fromJson(json);
    }
    e.hint = cr::optionalString(at(json, "hint"));
    // A blank hint falls back as well. In a flat preview_metrics event without a hint, message
    // therefore ends up in both hint and metrics.
    if (!e.hint) {
        e.hint = cr::optionalString(at(json, "message"));
    }
    e.errorMessage = cr::optionalString(at(json, "errorMessage"));
    // reason is taken for any event type, so a filled errorMessage does not by itself mark an
    // error event.
    if (!e.errorMessage) {
        e.errorMessage = cr::optionalString(at(json, "reason"));
    }
    return e;
}
