#pragma once
// The shell's plug-ins, registered by name. Their operations are added to `commands` as the
// features that need them arrive; until then a call to one of them is not found.

#include "platform/shell/shell.h"

namespace vokt::shell::plugins {

// Makes the application single-instance: a second start hands over to the running one, which
// calls `on_second_instance`, and ends with code 0. Without it every start is a first one.
Plugin single_instance(SecondInstanceFn on_second_instance);

Plugin shell_open();         // "shell"
Plugin opener();             // "opener"
Plugin updater();            // "updater"
Plugin process();            // "process"
Plugin dialog();             // "dialog"
Plugin fs();                 // "fs"
Plugin clipboard_manager();  // "clipboard-manager"

}  // namespace vokt::shell::plugins
