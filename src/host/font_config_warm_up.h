#pragma once

#include <thread>

// Reads fontconfig's configuration and font cache (about 8 ms of parsing and page faults) on a
// thread of its own, beside the application object's start, so that the font database finds it
// loaded. Start it first thing; wait() before anything uses a font. The destructor waits too.
class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    void wait();

private:
    std::thread _thread;
};
