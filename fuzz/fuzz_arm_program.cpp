// Any text must either read as a program or fail with JsonFormatError; a program that reads
// writes back to a text that reads to the same program, with unique block ids.
#include "models/program.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const Program p = Program::deserialize(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        QSet<QString> ids;
        for (const Block& b : p.blocks()) {
            if (ids.contains(b.id())) {
                std::abort();
            }
            ids.insert(b.id());
            (void)b.description();
        }
        const QByteArray text = p.serialize();
        const Program back = Program::deserialize(text);
        if (back.serialize() != text) {
            std::abort();
        }
    } catch (const JsonFormatError&) {
    }
    return 0;
}
