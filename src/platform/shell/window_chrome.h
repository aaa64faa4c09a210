#pragma once
// The main window's frame on GTK: no system title bar (the page draws its own), client-side
// decorations so that the window keeps its shadow where the screen is composited, resize
// handles along the page's edges and corners, the smallest size the page can be given, and the
// default icon.

#include <gtk/gtk.h>

#include "config/app_context.h"

namespace vokt::shell {

// The page's last primary-button press, which a window move started from the page continues.
struct PointerPress {
  bool valid = false;
  guint button = 0;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = 0;
};

// Band along the window's edges, in logical pixels, in which a press starts a resize.
inline constexpr int kResizeBorder = 6;

// The edge or corner a point lies on, for a window of the given size; false when inside.
bool resize_edge_at(int width, int height, double x, double y, GdkWindowEdge* edge);

// Sets up `window` from the configuration with `content` as its only child. Presses on the
// content are recorded in `press` (which must outlive the window).
void set_up_window_chrome(GtkWindow* window, GtkWidget* content, const config::WindowConfig& config,
                          const config::WindowIcon* icon, PointerPress* press);

// Moves the window with the pointer, starting from the recorded press (or from where the
// pointer is now).
void begin_move_drag(GtkWindow* window, const PointerPress& press);

}  // namespace vokt::shell
