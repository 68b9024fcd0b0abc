// Any message on the arm link decodes without harm: a decoded state object nests no deeper
// than the limit, and the fan-out into the live cells takes it or refuses it with an exception.
#include "communication/robot_communicator.h"
#include "fuzz_support.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"

#include <cstdlib>

namespace {
// The deepest nesting the link lets through.
constexpr int kMaxNesting = 64;

int depthOf(const Json& value)
{
    int deepest = 0;
    if (value.is_structured()) {
        for (const auto& item : value) {
            deepest = std::max(deepest, depthOf(item));
        }
        return deepest + 1;
    }
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_support::quietLog();
    // Whole messages up to the link's own limit, so that deep nesting is within reach.
    fuzz_support::defaultMaxLen(argc, argv, "-max_len=1048576");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ProviderScope scope;
    static StateFanOut fanOut(scope);
    const QString text = QString::fromUtf8(fuzz_support::bytes(data, size));
    const Json item = WsCommunicator::decodeStateMessage(text, QStringLiteral("S1"));
    if (!item.is_object() || depthOf(item) > kMaxNesting) {
        std::abort();
    }
    try {
        fanOut.handle(item);
    } catch (const JsonFormatError&) {
        // A wrong kind of "joints", "gripper" or "eef_pose" ends that item only.
    }
    for (const auto& [id, state] : scope.read(jointStatesProvider).asKeyValueRange()) {
        if (id < 1 || id > 6) {
            std::abort();
        }
        (void)state;
    }
    return 0;
}
