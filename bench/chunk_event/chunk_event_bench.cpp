// Usage: vokt_chunk_event_bench bytes|list PAGE_FILE [EVENTS]
// Opens a WebKitGTK window with the shell's bridge script and the page built from page.ts (the
// interface's own event decoding), then sends EVENTS "cloud-chunk-ready" events of a 15 s chunk
// (16 kHz, 16 bit mono WAV) the way the shell does (JSON payload, event script, evaluation),
// one at a time: the next goes when the page's handler has confirmed the last. "bytes" writes
// the audio as the native side does now (base64 text), "list" as a JSON list of numbers.
// Between events the window rests for a second (the engine collects its garbage on its own
// timers), so that each event's memory is mostly its own. Prints the time from building the payload to the handler's
// confirmation, and the web process's resident memory: before the first event, its peak over
// all events (one event's working memory at a time) and after the last collection.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/json_writer.h"
#include "database/page_records.h"
#include "database/records.h"
#include "media/wav.h"
#include "platform/shell/bridge_script.h"

namespace {

constexpr guint kPauseMs = 1000;

struct Bench {
  bool as_bytes = true;
  int events = 20;
  int sent = 0;
  std::vector<float> samples;
  std::int64_t started_ns = 0;
  std::vector<double> ms;
  long rss_before_kb = 0;
  long peak_kb = 0;
  WebKitWebView* view = nullptr;
};

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The resident and peak memory (kB) of our web process, found as our child named WebKitWebProcess.
std::pair<long, long> web_process_memory() {
  const std::string parent = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    std::string name;
    std::string ppid;
    long rss = 0;
    long hwm = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(5);
      if (line.rfind("PPid:", 0) == 0) ppid = line.substr(5);
      if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
      if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
    }
    name.erase(0, name.find_first_not_of(" \t"));
    ppid.erase(0, ppid.find_first_not_of(" \t"));
    if (ppid == parent && name.rfind("WebKitWebProces", 0) == 0) return {rss, hwm};
  }
  return {0, 0};
}

// The payload as the native side wrote it before: the WAV's bytes as a list of numbers.
std::string list_payload(const vokt::CloudChunk& c) {
  vokt::JsonWriter w;
  w.begin_object();
  w.key("audio").begin_array();
  for (std::uint8_t b : c.audio) w.u64(b);
  w.end_array();
  w.key("speaker").string(c.speaker);
  w.key("start").f64(c.start);
  w.key("duration").f64(c.duration);
  w.end_object();
  return std::move(w).text();
}

void send_next(Bench& b) {
  b.started_ns = now_ns();
  vokt::CloudChunk chunk;
  chunk.audio = vokt::media::mono_wav_bytes(b.samples);
  chunk.speaker = "MOLN";
  chunk.start = 15.0 * b.sent;
  chunk.duration = 15.0;
  std::string payload = b.as_bytes ? vokt::to_json(chunk) : list_payload(chunk);
  std::string script = vokt::shell::event_script("cloud-chunk-ready", payload);
  webkit_web_view_evaluate_javascript(b.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void finish(Bench& b) {
  auto [rss_after, hwm] = web_process_memory();
  std::vector<double> sorted = b.ms;
  std::sort(sorted.begin(), sorted.end());
  double median = sorted[sorted.size() / 2];
  std::printf(
      "%s: %d events of 480 kB WAV, median %.1f ms, best %.1f ms, worst %.1f ms; web process %ld kB "
      "before, peak %ld kB (+%ld kB), after %ld kB (+%.0f kB kept per event)\n",
      b.as_bytes ? "bytes (base64)" : "list of numbers", b.events, median, sorted.front(), sorted.back(),
      b.rss_before_kb, hwm, hwm - b.rss_before_kb, rss_after,
      static_cast<double>(rss_after - b.rss_before_kb) / b.events);
  gtk_main_quit();
}

gboolean after_collection(gpointer data) {
  auto& b = *static_cast<Bench*>(data);
  if (b.sent >= b.events) {
    finish(b);
  } else {
    send_next(b);
  }
  return G_SOURCE_REMOVE;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& b = *static_cast<Bench*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  if (message == "ready") {
    g_timeout_add(
        kPauseMs,
        [](gpointer d) -> gboolean {
          auto& bench = *static_cast<Bench*>(d);
          bench.rss_before_kb = web_process_memory().first;
          send_next(bench);
          return G_SOURCE_REMOVE;
        },
        &b);
    return;
  }
  // The handler's confirmation: the length of the audio it got, which must be the WAV's.
  if (message != std::to_string(44 + b.samples.size() * 2)) {
    std::fprintf(stderr, "the page got %s bytes\n", message.c_str());
    gtk_main_quit();
    return;
  }
  b.ms.push_back(static_cast<double>(now_ns() - b.started_ns) / 1e6);
  b.sent += 1;
  // The engine collects on its own timers; the pause lets it before the next event.
  g_timeout_add(kPauseMs, &after_collection, &b);
}

gboolean on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: vokt_chunk_event_bench bytes|list PAGE_FILE [EVENTS]\n");
    return 2;
  }
  Bench b;
  b.as_bytes = std::string(argv[1]) == "bytes";
  if (argc > 3) b.events = std::max(1, std::atoi(argv[3]));
  b.samples.resize(15 * 16000);
  for (std::size_t i = 0; i < b.samples.size(); ++i) b.samples[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(on_message), &b);
  webkit_user_content_manager_register_script_message_handler(manager, "bench");
  // Events reach the page through its own bridge alone; the benchmark calls no command, so the
  // relay and its handler are left out, and the page confirms through a handler of its own.
  std::string bridge = vokt::shell::bridge_script("bench");
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(settings);
  b.view = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  std::string uri = "file://" + std::filesystem::absolute(argv[2]).string();
  webkit_web_view_load_uri(b.view, uri.c_str());
  g_unix_signal_add(SIGTERM, &on_signal, nullptr);
  gtk_main();
  return b.sent >= b.events ? 0 : 1;
}
