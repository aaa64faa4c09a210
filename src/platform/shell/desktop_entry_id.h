#pragma once
// Under Wayland a compositor knows a window's program, its name and its icon only from the
// window's application id, looked up as the name of the program's desktop entry; the icon set on
// a GTK window never reaches it. GTK sends the program's file name ("vokt") there.

#include <string>

namespace vokt::shell {

// From now on every top-level window the program shows on a Wayland display (the main window
// and its dialogs) is named by `desktop_id`, the desktop entry's name without ".desktop"; on
// other displays nothing changes. The first call counts.
void name_windows_after_desktop_entry(const std::string& desktop_id);

}  // namespace vokt::shell
