// The program as the test build links it: the window linked in (not loaded as the release
// module), with the loopback settings that the test servers listen on, the interface built for
// those servers, and native dialogs that a test can read and answer.
#include "app/app.h"
#include "dialog_answers.h"

int main() {
  vokt::e2e::install_dialog_answers();
  return vokt::run();
}
