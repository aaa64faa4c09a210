#pragma once
// Handing addresses and files to the desktop: the system's handler for an address, and the
// file manager for showing items in their folder. Main thread only; `done` runs there too.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

using DoneFn = std::function<void(Status)>;

// The lower-cased scheme of an address ("" when it has none).
std::string uri_scheme_of(std::string_view uri);

// The address as the application hands it outside: an http, https, mailto or tel address (the
// scheme read in any case), written with its scheme in lower case. Nothing for any other text,
// and for an address that holds a control character.
std::optional<std::string> outside_address(std::string_view uri);

bool is_outside_address(std::string_view uri);

void open_with_system(const std::string& uri, DoneFn done);

// Shows the items selected in the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus); where none answers, the folder of the first item opens in the system's handler.
void reveal_in_file_manager(const std::vector<std::string>& paths, DoneFn done);

}  // namespace vokt::shell::plugins
