/*
 * Runs FcInit on its own thread, which the first wait() joins; later calls return at once.
 */
#include "font_config_warm_up.h"

#include <fontconfig/fontconfig.h>

FontConfigWarmUp::FontConfigWarmUp() : _thread([] { FcInit(); }) {}

FontConfigWarmUp::~FontConfigWarmUp()
{
    wait();
}

void FontConfigWarmUp::wait()
{
    if (_thread.joinable()) {
        _thread.join();
    }
}
