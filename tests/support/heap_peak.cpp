#include "heap_peak.h"

#include <atomic>
#include <cstddef>

// The sanitizer's allocator interface (no header ships with GCC); weak, so a build without it
// still links and reports the count as unavailable.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*)) __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
}

namespace {
std::atomic<bool> counting{false};
std::atomic<qint64> held{0};
std::atomic<qint64> peak{0};
std::atomic<qint64> largest{0};

void raise(std::atomic<qint64>& to, qint64 value)
{
    qint64 seen = to.load(std::memory_order_relaxed);
    while (value > seen && !to.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void onMalloc(const volatile void*, size_t size)
{
    if (!counting.load(std::memory_order_relaxed)) {
        return;
    }
    raise(peak, held.fetch_add(qint64(size), std::memory_order_relaxed) + qint64(size));
    raise(largest, qint64(size));
}

void onFree(const volatile void* p)
{
    if (!counting.load(std::memory_order_relaxed) || !p) {
        return;
    }
    // Blocks made before the start count too: what was held then goes down by them.
    held.fetch_sub(qint64(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

bool installed()
{
    static const bool done = HeapPeak::available() && __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return done;
}
}  // namespace

bool HeapPeak::available()
{
    return __sanitizer_install_malloc_and_free_hooks != nullptr && __sanitizer_get_allocated_size != nullptr;
}

HeapPeak::HeapPeak()
{
    if (!installed()) {
        return;
    }
    held = 0;
    peak = 0;
    largest = 0;
    counting = true;
}

HeapPeak::~HeapPeak()
{
    counting = false;
}

qint64 HeapPeak::peakGrowth() const
{
    return peak.load();
}

qint64 HeapPeak::largestBlock() const
{
    return largest.load();
}
