// The program as the test build links it: the window linked in (not loaded as the release
// module), with the loopback settings that the test servers listen on.
#include "app/app.h"

int main() { return vokt::run(); }
