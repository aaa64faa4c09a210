/*
 * Hooks the "map" signal of GTK widgets, once per process, so that top-level windows get the given
 * application id as they appear on a Wayland display.
 */
#include "platform/shell/desktop_entry_id.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace vokt::shell {

namespace {

#ifdef GDK_WINDOWING_WAYLAND
// Runs after GTK's own map, which made the Wayland toplevel and gave it the file name as its id.
gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (!GTK_IS_WINDOW(object) || gtk_window_get_window_type(GTK_WINDOW(object)) != GTK_WINDOW_TOPLEVEL) return TRUE;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(object));
  if (gdk && GDK_IS_WAYLAND_WINDOW(gdk) && gdk_window_get_window_type(gdk) == GDK_WINDOW_TOPLEVEL)
    gdk_wayland_window_set_application_id(gdk, static_cast<const std::string*>(data)->c_str());
  // TRUE keeps the hook installed for later windows; FALSE would remove it.
  return TRUE;
}
#endif

}  // namespace

void name_windows_after_desktop_entry(const std::string& desktop_id) {
#ifdef GDK_WINDOWING_WAYLAND
  static bool named = false;
  GdkDisplay* display = gdk_display_get_default();
  if (named || !display || !GDK_IS_WAYLAND_DISPLAY(display)) return;
  named = true;
  // The hook keeps a pointer to this copy, so it has to live as long as the process.
  static const std::string id = desktop_id;
  // Loading the class registers the widget signals, so the lookup finds "map" even before the
  // first widget exists.
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &on_map, const_cast<std::string*>(&id),
                             nullptr);
#else
  (void)desktop_id;
#endif
}

}  // namespace vokt::shell
