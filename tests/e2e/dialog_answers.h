#pragma once

namespace vokt::e2e {

// Test build only: when VOKT_TEST_DIALOG_DIR names a folder, every native dialog that the
// program shows is described there and waits for its answer from there.
//
// The n-th dialog (n from 1) is written to "dialog-<n>.json" as {"kind": "message" or "save",
// "title", "text", "buttons": [labels], "name", "folder", "filter"} once it is on the screen. It
// stays until "answer-<n>.json" appears: {"press": label} clicks the button with that label;
// {"save": "/folder/name", "press": label} first enters that folder and name into a save dialog.
void install_dialog_answers();

}  // namespace vokt::e2e
