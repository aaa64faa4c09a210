// The binary payloads of the native side's events through a real WebKitGTK window, with the
// shell's bridge and event script and the interface's decoding (page.ts): a WAV chunk's bytes
// ("cloud-chunk-ready") and live-separation samples ("live-diarize-pcm") must reach the page's
// handlers unchanged, as Uint8Array and Float32Array. Usage: vokt_event_bytes_window PAGE_FILE

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/page_records.h"
#include "database/records.h"
#include "lib/core/base64.h"
#include "platform/shell/bridge_script.h"

namespace {

// Shared by main and the message callback. It lives on main's stack, which outlasts gtk_main, so
// the callback may hold a plain pointer to it.
struct Check {
  WebKitWebView* view = nullptr;
  std::vector<std::uint8_t> wav;
  std::vector<float> samples;
  std::string expected_samples_base64;
  int answered = 0;
  int failures = 0;
};

void emit(Check& c, std::string_view event, const std::string& payload) {
  std::string script = vokt::shell::event_script(event, payload);
  webkit_web_view_evaluate_javascript(c.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// A failed check is counted and the run goes on, so one bad payload does not hide the result of
// the other.
void expect(Check& c, bool ok, const std::string& what) {
  if (ok) return;
  c.failures += 1;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

// The page speaks first with "ready", which sets off both events; a later message is read as a
// JSON object with the event's name, the array type the handler got and its bytes in base64.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& c = *static_cast<Check*>(data);
  gchar* raw = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::string text = raw ? raw : "";
  g_free(raw);
  if (text == "ready") {
    emit(c, "cloud-chunk-ready", vokt::to_json(vokt::CloudChunk{c.wav, "MOLN", 1.5, 0.25}));
    emit(c, "live-diarize-pcm", vokt::to_json(vokt::LiveDiarizePcm{c.samples}));
    return;
  }
  auto message = nlohmann::json::parse(text);
  if (message["event"] == "cloud-chunk-ready") {
    expect(c, message["kind"] == "Uint8Array", "the chunk's audio is a Uint8Array");
    expect(c, message["base64"] == vokt::base64_encode(c.wav), "the chunk's audio is the WAV byte for byte");
  } else {
    expect(c, message["kind"] == "Float32Array", "the samples are a Float32Array");
    expect(c, message["base64"] == c.expected_samples_base64, "the samples are the same 32-bit floats");
  }
  // Answers count whether or not their checks passed; main reads failures afterwards.
  if (++c.answered == 2) gtk_main_quit();
}

// Quits with answered still below 2, which main turns into exit code 1.
gboolean give_up(gpointer) {
  std::fprintf(stderr, "FAILED: the page did not answer within 60 s\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: vokt_event_bytes_window PAGE_FILE (needs a display)\n");
    return 2;
  }
  Check c;
  // Every byte value, behind a WAV header's first bytes.
  c.wav = {'R', 'I', 'F', 'F'};
  // Three rounds after 4 bytes start at offsets 4, 260 and 516, which leave 1, 2 and 0 when
  // divided by 3, so each byte value meets every position in a base64 group. The 772 bytes also
  // end in a padded group.
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) c.wav.push_back(static_cast<std::uint8_t>(b));
  // The infinity must stay last, because the loop below swaps the last element for 0 in the
  // expected bytes.
  c.samples = {0.5f, -0.1f, 1.0f, -1.0f, 1e-7f, 0.0f, std::numeric_limits<float>::infinity()};
  std::vector<std::uint8_t> float_bytes(c.samples.size() * sizeof(float));
  for (std::size_t i = 0; i < c.samples.size(); ++i) {
    float s = i + 1 == c.samples.size() ? 0.0f : c.samples[i];  // not a number in −1..1: sent as 0
    std::memcpy(float_bytes.data() + i * sizeof(float), &s, sizeof(float));
  }
  c.expected_samples_base64 = vokt::base64_encode(float_bytes);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no early message is missed. The name "check"
  // must be the same in the signal detail, the registration and the bridge.
  g_signal_connect(manager, "script-message-received::check", G_CALLBACK(on_message), &c);
  webkit_user_content_manager_register_script_message_handler(manager, "check");
  std::string bridge = vokt::shell::bridge_script("check");
  // Injected at document start, so the bridge is there before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(settings);
  c.view = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  // A file URI needs an absolute path, while the argument may be relative.
  std::string uri = "file://" + std::filesystem::absolute(argv[1]).string();
  webkit_web_view_load_uri(c.view, uri.c_str());
  g_timeout_add_seconds(60, &give_up, nullptr);
  gtk_main();
  if (c.answered < 2 || c.failures > 0) return 1;
  std::printf("both binary payloads arrived byte for byte\n");
  return 0;
}
