#pragma once
// Handing addresses and files to the desktop: the system's handler for an address, and the
// file manager for showing items in their folder. Main thread only; `done` runs there too.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

using DoneFn = std::function<void(Status)>;

// The lower-cased scheme of an address ("" when it has none).
std::string uri_scheme_of(std::string_view uri);

// True for the addresses the application hands outside: http, https, mailto and tel.
bool is_outside_address(std::string_view uri);

void open_with_system(const std::string& uri, DoneFn done);

// Shows the items selected in the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus); where none answers, the folder of the first item opens in the system's handler.
void reveal_in_file_manager(const std::vector<std::string>& paths, DoneFn done);

}  // namespace vokt::shell::plugins
