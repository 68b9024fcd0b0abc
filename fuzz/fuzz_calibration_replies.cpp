// Whatever the arm's calibration runtime answers (health and control replies, records, list
// replies, event messages, frame error bodies): only the readers' own format errors and the
// client's own failures escape, each with a non-empty text, and every text a record keeps is
// trimmed and, where required, not empty.
#include "fuzz_support.h"
#include "models/calibration_result.h"
#include "models/calibration_runtime.h"
#include "services/hand_eye_calibration_service.h"

#include <cstdlib>
#include <optional>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool kept(const QString& text)
{
    return !text.isEmpty() && text == text.trimmed();
}

bool keptOptional(const std::optional<QString>& text)
{
    return !text || kept(*text);
}

// Runs one reader; a failure must be one of ours and carry a message.
template <class F>
void read(F&& reader)
{
    try {
        reader();
    } catch (const UserFacingError& e) {
        require(!e.message().isEmpty());
    }
}

void readRecords(const Json& object)
{
    read([&] {
        const auto status = CalibrationRuntimeStatus::fromHealthJson(object);
        require(kept(status.status) && keptOptional(status.reason) && keptOptional(status.serial));
        require(!status.isReady() || (status.ok && status.status == QLatin1String("ready")));
    });
    read([&] {
        const auto status = CalibrationRuntimeStatus::fromControlJson(object);
        require(kept(status.status));
        require(status.ok == (status.status != QLatin1String("rejected") && status.status != QLatin1String("error")));
        require(!HandEyeCalibrationService::humanizeControlReason(status.reason).isEmpty());
    });
    read([&] {
        const auto result = CalibrationResult::fromJson(HandEyeCalibrationService::objectUnder(object, "result"));
        require(kept(result.resultId));
    });
    read([&] {
        const auto session = CalibrationSessionState::fromJson(HandEyeCalibrationService::objectUnder(object, "session"));
        require(kept(session.sessionId) && kept(session.status));
    });
    read([&] {
        const auto metrics = CalibrationPreviewMetrics::fromJson(object);
        require(keptOptional(metrics.message));
    });
    read([&] {
        for (const auto& camera : HandEyeCalibrationService::extractList<CalibrationCameraInfo>(object, "cameras")) {
            require(kept(camera.cameraId) && kept(camera.displayName) && keptOptional(camera.defaultProfileId));
        }
    });
    read([&] {
        for (const auto& profile : HandEyeCalibrationService::extractList<CalibrationProfile>(object, "profiles")) {
            require(kept(profile.profileId) && kept(profile.cameraId) && keptOptional(profile.source));
        }
    });
    read([&] {
        for (const auto& board : HandEyeCalibrationService::extractList<CalibrationBoardPreset>(object, "boards")) {
            require(kept(board.boardId));
        }
    });
    read([&] {
        for (const auto& sample : HandEyeCalibrationService::extractList<CalibrationSampleSummary>(object, "samples")) {
            require(kept(sample.sampleId));
            for (const QString& reason : sample.reasons) {
                require(kept(reason));
            }
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_support::quietLog();
    fuzz_support::defaultMaxLen(argc, argv, "-max_len=8192");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = fuzz_support::bytes(data, size).toByteArray();

    require(!HandEyeCalibrationService::extractFrameMessage(body).isEmpty());

    // An event message as the channel delivers it: text.
    read([&] {
        const CalibrationRuntimeEvent event = HandEyeCalibrationService::parseEventMessage(QString::fromUtf8(body));
        require(kept(event.type) && keptOptional(event.hint) && keptOptional(event.errorMessage));
        if (event.sample) {
            require(kept(event.sample->sampleId));
        }
    });

    std::optional<Json> object;
    read([&] { object = camera_runtime::decodeObject(body); });
    if (object) {
        readRecords(*object);
        if (const Json* reason = json_read::find(*object, "reason")) {
            // A runtime reason gives a message or none, never an empty one by mistake.
            const std::optional<QString> text = json_read::toAnyText(*reason);
            const QString message = HandEyeCalibrationService::humanizeApiReason(text);
            require(message.isEmpty() == (!text || text->isEmpty()));
        }
    }
    return 0;
}
