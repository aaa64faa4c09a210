/*
 * Applies the window configuration and lets the content widget serve as the frame: a primary press
 * in a band along its edges starts a resize, and other presses are recorded for a later window
 * move. set_up_window_chrome makes one Chrome, ties it to the window's lifetime and hands it to
 * both signal handlers. The handlers go through edge_for to resize_edge_at, so the cursor shown
 * and the resize started follow the same geometry. begin_move_drag takes up the PointerPress that
 * on_press wrote.
 */
#include "platform/shell/window_chrome.h"

namespace vokt::shell {

namespace {

// Shared by the two handlers. The press record belongs to the caller; resizable is a copy from
// set-up, so a later change of the window's own flag is not seen here.
struct Chrome {
  GtkWindow* window;
  PointerPress* press;
  bool resizable;
  // True while a cursor set by on_motion is in place, so that leaving the band resets it once and
  // other cursors are left alone.
  bool cursor_set = false;
};

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  return "default";
}

// A maximized window has no edge to pull, so every point then counts as inside. The edge is
// written only when the answer is true.
bool edge_for(const Chrome& chrome, GtkWidget* content, double x, double y, GdkWindowEdge* edge) {
  if (!chrome.resizable || gtk_window_is_maximized(chrome.window)) return false;
  GtkAllocation a;
  gtk_widget_get_allocation(content, &a);
  return resize_edge_at(a.width, a.height, x, y, edge);
}

gboolean on_press(GtkWidget* content, GdkEventButton* event, gpointer data) {
  auto* chrome = static_cast<Chrome*>(data);
  // GDK reports a double click as an extra event after the second plain press; skipping it keeps
  // one press from being handled twice.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  GdkWindowEdge edge;
  if (event->button == GDK_BUTTON_PRIMARY && edge_for(*chrome, content, event->x, event->y, &edge)) {
    gtk_window_begin_resize_drag(chrome->window, edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    // TRUE ends the handling here: a press that starts a resize is neither recorded nor passed on.
    return TRUE;
  }
  *chrome->press = PointerPress{true, event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                event->time};
  return FALSE;
}

gboolean on_motion(GtkWidget* content, GdkEventMotion* event, gpointer data) {
  auto* chrome = static_cast<Chrome*>(data);
  GdkWindow* target = gtk_widget_get_window(content);
  GdkWindowEdge edge;
  // With a button held the pointer may be dragging or selecting in the content, so the resize band
  // is ignored until the release.
  if (!(event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) &&
      edge_for(*chrome, content, event->x, event->y, &edge)) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(content), cursor_name(edge));
    gdk_window_set_cursor(event->window ? event->window : target, cursor);
    // The cursor is null when the theme lacks the name; the window then falls back to its parent's
    // cursor.
    if (cursor) g_object_unref(cursor);
    chrome->cursor_set = true;
    return TRUE;  // the page does not see the pointer over its resize band
  }
  if (chrome->cursor_set) {
    gdk_window_set_cursor(event->window ? event->window : target, nullptr);
    chrome->cursor_set = false;
  }
  return FALSE;
}

}  // namespace

// The corner reach is 18 pixels with a border of 6. In a window of 800 by 600, (10, 3) lies in the
// north band and within 18 of the west side, which makes it NORTH_WEST; (400, 3) is NORTH; (10,
// 10) lies in no band and answers false. Corners have to be tested first, since their points lie
// in a plain band as well.
bool resize_edge_at(int width, int height, double x, double y, GdkWindowEdge* edge) {
  const bool west = x < kResizeBorder, east = x >= width - kResizeBorder;
  const bool north = y < kResizeBorder, south = y >= height - kResizeBorder;
  // Corners are a little larger than the band, so that they can be found.
  const int corner = kResizeBorder * 3;
  const bool near_west = x < corner, near_east = x >= width - corner;
  const bool near_north = y < corner, near_south = y >= height - corner;
  if ((north && near_west) || (west && near_north)) {
    *edge = GDK_WINDOW_EDGE_NORTH_WEST;
  } else if ((north && near_east) || (east && near_north)) {
    *edge = GDK_WINDOW_EDGE_NORTH_EAST;
  } else if ((south && near_west) || (west && near_south)) {
    *edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  } else if ((south && near_east) || (east && near_south)) {
    *edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  } else if (north) {
    *edge = GDK_WINDOW_EDGE_NORTH;
  } else if (south) {
    *edge = GDK_WINDOW_EDGE_SOUTH;
  } else if (west) {
    *edge = GDK_WINDOW_EDGE_WEST;
  } else if (east) {
    *edge = GDK_WINDOW_EDGE_EAST;
  } else {
    return false;
  }
  return true;
}

void set_up_window_chrome(GtkWindow* window, GtkWidget* content, const config::WindowConfig& config,
                          const config::WindowIcon* icon, PointerPress* press) {
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  // The page cannot be made smaller than this, so neither can the window around it.
  if (config.min_width > 0 || config.min_height > 0)
    gtk_widget_set_size_request(content, config.min_width > 0 ? config.min_width : -1,
                                config.min_height > 0 ? config.min_height : -1);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_accept_focus(window, config.focus);
  gtk_window_set_focus_on_map(window, config.focus);
  if (!config.decorations) {
    // A title bar of no height turns on client-side decorations: no system frame, while GTK
    // still draws the window's shadow (and resize border) where the screen is composited.
    if (config.shadow) {
      GtkWidget* titlebar = gtk_drawing_area_new();
      gtk_widget_set_size_request(titlebar, -1, 0);
      // Keeps a gtk_widget_show_all on the window from showing the empty bar.
      gtk_widget_set_no_show_all(titlebar, TRUE);
      gtk_window_set_titlebar(window, titlebar);
    } else {
      gtk_window_set_decorated(window, FALSE);
    }
  }
  if (icon) {
    GBytes* pixels = g_bytes_new_static(icon->data(), icon->size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, config::kWindowIconSize,
                                                  config::kWindowIconSize, config::kWindowIconSize * 4);
    g_bytes_unref(pixels);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
  auto* chrome = new Chrome{window, press, config.resizable};
  // The window owns the Chrome and deletes it when it is finalized. The handlers on the content
  // hold the bare pointer, so the content must not outlive the window.
  g_object_set_data_full(G_OBJECT(window), "vokt-chrome", chrome,
                         [](gpointer data) { delete static_cast<Chrome*>(data); });
  // GDK delivers only the events in a widget's mask, and the two handlers depend on these.
  gtk_widget_add_events(content, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(content, "button-press-event", G_CALLBACK(on_press), chrome);
  g_signal_connect(content, "motion-notify-event", G_CALLBACK(on_motion), chrome);
}

void begin_move_drag(GtkWindow* window, const PointerPress& press) {
  // A move follows the pointer. A display without one (a Wayland compositor without a seat, as a
  // headless one is) has nothing to move the window with, and GDK would use the missing pointer
  // all the same and end the program.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  if (press.valid) {
    gtk_window_begin_move_drag(window, static_cast<gint>(press.button), press.x_root, press.y_root, press.time);
    return;
  }
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

}  // namespace vokt::shell
