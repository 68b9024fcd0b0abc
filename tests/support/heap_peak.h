#pragma once

#include <QtGlobal>

// What the process holds on its heap while a step runs, counted allocation by allocation
// through the address sanitizer's allocator hooks (the tests' build). A block that grows is
// counted twice while the sanitizer copies it; the release build's realloc moves it in place.
class HeapPeak {
public:
    // False outside a sanitizer build: nothing is counted.
    static bool available();

    // Starts counting from what is held now; one count at a time in a process.
    HeapPeak();
    ~HeapPeak();
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    // The most held at once since the start, above what was held then.
    qint64 peakGrowth() const;
    // The largest single block asked for since the start.
    qint64 largestBlock() const;
};
