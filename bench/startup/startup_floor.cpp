// The floor under the start-up figures: a bare WebKitGTK window that loads the same built web
// interface from disk (VOKT_BENCH_PAGE, a file:// address), with none of the program's own
// start-up. Writes the monotonic time of the page's load event to
// the file named by VOKT_BENCH_REPORT, as vokt_startup_bench_app does.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (const char* path = std::getenv("VOKT_BENCH_REPORT")) {
    std::ofstream(path, std::ios::app) << (static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec) << "\n";
  }
}

gboolean on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 101;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 720);
  WebKitSettings* settings = webkit_settings_new();
  // The interface's module scripts load from the same folder.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  const char* page = std::getenv("VOKT_BENCH_PAGE");
  if (page) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><h1>Vokt</h1>", "about:blank");
  }
  g_unix_signal_add(SIGTERM, &on_signal, nullptr);
  gtk_main();
  return 0;
}
