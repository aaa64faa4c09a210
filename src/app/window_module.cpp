/*
 * Exports the C-named entry through which the executable starts the window.
 */
#include "app/window_module.h"
#include "app/app.h"

extern "C" __attribute__((visibility("default"))) int vokt_window_main() { return vokt::run(); }
