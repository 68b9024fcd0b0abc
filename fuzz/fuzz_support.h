#pragma once

// Shared by the fuzz targets: a quiet log and a larger default input size where the target
// needs one (libFuzzer reads its flags after LLVMFuzzerInitialize, so an added default counts;
// a -max_len given on the command line comes later and wins).

#include <QByteArrayView>
#include <QtGlobal>

#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz_support {

inline void quietLog()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

inline void defaultMaxLen(int* argc, char*** argv, const char* flag)
{
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) {
            return;
        }
    }
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, const_cast<char*>(flag));
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
}

inline QByteArrayView bytes(const uint8_t* data, size_t size)
{
    return QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size));
}

}  // namespace fuzz_support
