#pragma once
// What the user sees when the program cannot start: a dialog of its own, for a start that ends
// before any window of ours is open (and which a user who started Vokt from the desktop would
// otherwise not notice at all).

#include <string_view>

#include "config/app_context.h"

namespace vokt::shell {

// A modal error dialog titled `title` with a heading, the text (which can be selected and
// copied) and one button, "Stäng"; returns once the user has closed it. Main thread only, with
// the toolkit running.
void show_start_failure(std::string_view title, std::string_view heading, std::string_view text,
                        const config::WindowIcon* icon);

}  // namespace vokt::shell
