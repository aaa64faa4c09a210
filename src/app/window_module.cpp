#include "app/app.h"
#include "app/window_module.h"

extern "C" __attribute__((visibility("default"))) int vokt_window_main() { return vokt::run(); }
