#pragma once
// The shell's plug-ins, registered by name; their code lives in plugins/.
//
// Wire names are "plugin:<name>|<command>". The permission table decides which of them the
// page may call at all; each plug-in still keeps its own rules (writable paths, URL schemes).

#include <filesystem>
#include <string>

#include "platform/shell/shell.h"

namespace vokt::shell::plugins {

// Makes the application single-instance: a second start hands over to the running one, which
// calls `on_second_instance`, and ends with code 0. Without it every start is a first one.
Plugin single_instance(SecondInstanceFn on_second_instance);

struct UpdaterSettings {
  std::string endpoint;           // address of the update manifest
  std::string pubkey;             // minisign public key: Base64 of its two-line text form (or the text itself)
  std::filesystem::path program;  // the file an update replaces; empty: the running program
  // A test build's only: the install stops the process (SIGSTOP) at the step of this name
  // ("staged", "committed", "put vokt", ...), so that its test can kill it exactly there.
  std::string stop_at_step;
};

// "shell": open, an http(s), mailto or tel address in the system's handler.
Plugin shell_open();
// "opener": open_url, reveal_item_in_dir, open_path.
Plugin opener();
// "updater": check, download_and_install. The new program replaces the old one only after its
// signature verifies against `settings.pubkey`.
Plugin updater(UpdaterSettings settings);
// "process": restart (the program again, with the same arguments). Call at start-up, before
// the standard descriptors are redirected: the new process gets the original ones.
Plugin process();
// "dialog": message, save. A saved path becomes writable for "fs".
Plugin dialog();
// "fs": write_file, open, write, on paths granted by the save dialog only.
Plugin fs();
// "resources": close, for the files "fs" opened; the written bytes take the file's place then.
// Other resources are left to a later plug-in of the same name.
Plugin fs_resources();
// "clipboard-manager": write_text.
Plugin clipboard_manager();

}  // namespace vokt::shell::plugins
