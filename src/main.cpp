#include "lib/app/app.h"

int main() { return vokt::run(); }
