// Any binary frame from a headset decodes without harm: it is a ping, a hand frame whose samples
// hold the record's values, or it is dropped; the accepted sequence number never goes down.
#include "communication/vr_codec.h"
#include "fuzz_support.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_support::quietLog();
    // A little over the link's own frame limit.
    fuzz_support::defaultMaxLen(argc, argv, "-max_len=70000");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static qint64 lastSeq = -1;
    const qint64 before = lastSeq;
    const VrIncomingFrame frame = vr_codec::decodeBinary(fuzz_support::bytes(data, size).toByteArray(), lastSeq);
    if (lastSeq < before || (frame.kind != VrIncomingFrame::Kind::hands && !frame.hands.empty())
        || frame.hands.size() > 2) {
        std::abort();
    }
    // Let later inputs reach the hand records again.
    if (lastSeq > 1000) {
        lastSeq = -1;
    }
    return 0;
}
