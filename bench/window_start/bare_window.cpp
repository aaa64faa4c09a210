// The floor under the start-up figures: a bare WebKitGTK window of the program's size with none
// of the program's own start-up, showing a small page that says it is shown exactly as the
// program's page does: two frames after its content is in the document, a note to the control
// path of the local service on the test build's cloud port, with the page's own timeline. It
// paints as the program does on the same machine: without a GPU, without GL and compositing.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="sv"><head><meta charset="utf-8"><title>Vokt</title></head>
<body><nav id="app-sidebar"><h1>Vokt</h1><p>Hem</p><p>Inspelningar</p><p>Inställningar</p></nav>
<script>
performance.mark("vokt: sidebar in the document");
requestAnimationFrame(() => {
  performance.mark("vokt: first frame");
  requestAnimationFrame(() => {
    performance.mark("vokt: two frames later");
    const entries = performance.getEntries().map((e) => ({ name: e.name, start: e.startTime, end: e.startTime }));
    fetch("/__control/interface-shown", {
      method: "POST",
      mode: "no-cors",
      body: JSON.stringify({ origin: performance.timeOrigin, now: performance.now(), entries }),
    }).catch(() => undefined);
  });
});
</script></body></html>)HTML";

bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

gboolean on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool software = !has_gpu_render_node();
  if (software) {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  }
  if (!gtk_init_check(&argc, &argv)) return 101;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 720);
  WebKitSettings* settings = webkit_settings_new();
  if (software) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  // The page's origin is the service's, so that its note is an ordinary request of its own.
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "http://127.0.0.1:47607/");
  g_unix_signal_add(SIGTERM, &on_signal, nullptr);
  gtk_main();
  return 0;
}
