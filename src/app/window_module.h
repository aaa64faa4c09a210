#pragma once
// The windowed application lives in a shared module beside the executable, so that the `--mcp`
// mode (started by assistants, often many at once) never loads GTK, WebKit and what they pull in.
// The executable loads the module only for the window and calls its one exported entry.

namespace vokt {

// File name of the module, in the executable's own folder.
inline constexpr const char* kWindowModuleName = "vokt-window.so";

// The module's entry: runs the windowed program (see `run`) and answers its exit code.
inline constexpr const char* kWindowEntryName = "vokt_window_main";
using WindowEntry = int (*)();

}  // namespace vokt
