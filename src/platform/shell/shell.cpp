#include "platform/shell/shell.h"

#include <ftw.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/content_policy.h"
#include "lib/core/json_limits.h"
#include "lib/core/own_command_line.h"
#include "lib/core/thread_name.h"
#include "lib/logging/file_logging.h"
#include "lib/logging/log_line.h"
#include "platform/shell/bridge_answers.h"
#include "platform/shell/bridge_script.h"
#include "platform/shell/child_processes.h"
#include "platform/shell/core_commands.h"
#include "platform/shell/desktop_entry_id.h"
#include "platform/shell/main_loop_task.h"
#include "platform/shell/navigation_policy.h"
#include "platform/shell/paths.h"
#include "platform/shell/plugins/desktop_open.h"
#include "platform/shell/start_failure_dialog.h"
#include "platform/shell/window_chrome.h"

namespace vokt::shell {

namespace {

constexpr std::string_view kScheme = "vokt";
constexpr std::string_view kOrigin = kOwnOrigin;
// How long the end waits for the web view's network process to write the page's storage out.
constexpr std::chrono::milliseconds kNetworkProcessEndWait{2000};

// Strict Base64 (g_base64_decode takes any text and skips what is not of its alphabet).
std::optional<std::vector<std::uint8_t>> decode_base64(const char* encoded) {
  const std::string_view text(encoded);
  if (text.size() % 4 != 0 ||
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string::npos)
    return std::nullopt;
  gsize length = 0;
  guchar* raw = g_base64_decode(encoded, &length);
  std::vector<std::uint8_t> bytes(raw, raw + length);
  g_free(raw);
  return bytes;
}

std::string random_token() {
  unsigned char raw[24];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : raw) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// Without a GPU the page paints without compositing (see open_main_window), yet WebKit would
// still prepare GL on the software rasteriser for its DMA-BUF renderer and for Skia's GPU
// painting in the web process. With both off, the web process starts and paints its first frame
// about 100 ms sooner. The web processes take these from our environment; a value the user set
// stays.
void paint_without_gl() {
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(std::string label, GtkWindow* window) : label_(std::move(label)), window_(window) {}
  std::string label() const override { return label_; }
  void unminimize() override { gtk_window_deiconify(window_); }
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void set_focus() override { gtk_window_present(window_); }
  void close() override { gtk_window_close(window_); }
  GtkWindow* gtk() const { return window_; }

 private:
  std::string label_;
  GtkWindow* window_;
};

bool started_for_automation() {
  const std::vector<std::string> own = own_command_line();
  const std::vector<std::string_view> args(own.begin(), own.end());
  return automation_requested(args);
}

// The web view's own data (its local storage, which holds the session, its caches and cookies)
// is the user's alone, as the rest of the data folder: files 0600 and folders 0700. Files of an
// earlier run that were made with wider modes are narrowed at start; links are left as they are.
void make_private(const std::filesystem::path& folder) {
  ::nftw(
      folder.c_str(),
      [](const char* path, const struct stat* info, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DP) {
          if ((info->st_mode & 07777) != 0700) ::chmod(path, 0700);
        } else if (type == FTW_F && (info->st_mode & 077) != 0) {
          ::chmod(path, info->st_mode & 0700);
        }
        return 0;
      },
      16, FTW_PHYS);
}

// The web view's processes take the file mode mask they are started with for their whole life:
// started under 077, what they write is the user's alone. WebKit starts them as it needs them,
// from the making of the web context to the first load of the page, so the mask is held from
// the context's making until both run (at most kPrivateMaskHold), and then given back.
// Meanwhile only start-up writes, into the private data and temporary folders.
constexpr auto kPrivateMaskHold = std::chrono::seconds(30);

void hold_private_mask_until_web_processes_run() {
  struct Held {
    mode_t before;
    std::chrono::steady_clock::time_point until;
  };
  auto* held = new Held{::umask(077), std::chrono::steady_clock::now() + kPrivateMaskHold};
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* hold = static_cast<Held*>(data);
        const bool running = !children_named("WebKitWebProces").empty() && !children_named("WebKitNetwork").empty();
        if (!running && std::chrono::steady_clock::now() < hold->until) return G_SOURCE_CONTINUE;
        ::umask(hold->before);
        delete hold;
        return G_SOURCE_REMOVE;
      },
      held);
}

}  // namespace

bool automation_requested(std::span<const std::string_view> args) {
  return args.size() > 1 && std::find(args.begin() + 1, args.end(), "--automation") != args.end();
}

struct Application::Impl final : public Shell, public CoreHost {
  config::AppContext app_context;
  std::string program_path;
  std::vector<Plugin> plugins;
  SetupHook before_window;
  SetupHook setup;
  CommandHandler handler;
  std::function<void(Shell&)> page_load;
  RunEventFn on_event;

  StateRegistry registry;
  GtkApplication* app = nullptr;
  GThreadPool* pool = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  std::unique_ptr<GtkWindowHandle> main_window;
  std::thread::id main_thread;
  std::string token = random_token();
  std::vector<std::uint8_t> call_body;  // the bytes beside the call being dispatched
  NavigationPolicy navigation{""};      // set from the context when the application is built
  bool started = false;
  std::string user_followed;       // the foreign address of the last link the user followed
  bool automation = false;         // started for WebDriver (the exact argument --automation)
  bool software_painting = false;  // no GPU and no WebDriver session: no compositing, no GL
  EventListeners event_listeners;
  PointerPress last_press;  // the page's last button press, where a window drag starts
  bool destroying = false;
  int last_width = 0;
  int last_height = 0;
  bool exiting = false;
  int exit_code = 0;
  std::uint64_t page_loads = 0;

  // ---- AppHandle ----
  Result<std::filesystem::path> app_data_dir() const override { return resolve_app_data_dir(app_context.identifier); }

  // Events reach the page in the order they were emitted, from whatever thread: all of them
  // go through one queue that only the main thread empties. On the main thread the queue is
  // emptied at once, so that an event reaches the page before the reply of the command that
  // emitted it.
  std::mutex outbox_mutex;
  std::deque<std::string> outbox;
  bool outbox_posted = false;

  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard lock(outbox_mutex);
      outbox.push_back(event_script(event, payload_json));
      if (!on_main_thread()) {
        if (outbox_posted) return;
        outbox_posted = true;
      }
    }
    if (on_main_thread()) {
      send_events();
    } else {
      post_to_main([this] {
        {
          std::lock_guard lock(outbox_mutex);
          outbox_posted = false;
        }
        send_events();
      });
    }
  }

  // Main thread only.
  void send_events() {
    while (true) {
      std::string script;
      {
        std::lock_guard lock(outbox_mutex);
        if (outbox.empty()) return;
        script = std::move(outbox.front());
        outbox.pop_front();
      }
      if (!view) continue;
      const char* uri = webkit_web_view_get_uri(view);
      if (!uri || !is_own_origin(uri)) continue;
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }

  StateRegistry& states() override { return registry; }

  void post_to_main(std::function<void()> task) override { post_main_loop_task(std::move(task)); }

  void spawn_blocking(std::function<void()> task) override {
    g_thread_pool_push(pool, new std::function<void()>(std::move(task)), nullptr);
  }

  // ---- Shell ----
  const config::AppContext& context() const override { return app_context; }

  std::vector<Window*> windows() override {
    std::vector<Window*> list;
    if (main_window) list.push_back(main_window.get());
    return list;
  }

  void request_exit(std::optional<int> code) override {
    if (exiting) return;
    if (on_event) on_event(*this, RunEvent{RunEvent::Kind::ExitRequested, code});
    exiting = true;
    exit_code = code.value_or(0);
    g_application_quit(G_APPLICATION(app));
  }

  void show_start_failure(std::string_view heading, std::string_view text) override {
    name_windows_after_desktop_entry(app_context.identifier);
    shell::show_start_failure(app_context.product_name, heading, text, app_context.icon);
  }

  GtkWindow* main_gtk_window() override { return main_window ? main_window->gtk() : nullptr; }
  GApplication* gtk_application() override { return app ? G_APPLICATION(app) : nullptr; }
  std::uint64_t page_generation() const override { return page_loads; }
  std::vector<std::uint8_t> take_call_body() override { return std::exchange(call_body, {}); }

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // ---- the core groups ----
  const config::AppContext& core_context() const override { return app_context; }
  EventListeners& listeners() override { return event_listeners; }
  void emit_to_page(std::string_view event, std::string payload_json) override { emit(event, std::move(payload_json)); }
  GtkWindow* gtk_main() const { return main_window ? main_window->gtk() : nullptr; }
  void start_dragging() override {
    if (GtkWindow* w = gtk_main()) begin_move_drag(w, last_press);
  }
  void minimize() override {
    if (GtkWindow* w = gtk_main()) gtk_window_iconify(w);
  }
  void toggle_maximize() override {
    GtkWindow* w = gtk_main();
    if (!w) return;
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  }
  bool is_maximized() const override { return gtk_main() && gtk_window_is_maximized(gtk_main()); }
  bool is_minimized() const override {
    GdkWindow* g = gtk_main() ? gtk_widget_get_window(GTK_WIDGET(gtk_main())) : nullptr;
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
  }
  bool is_focused() const override { return gtk_main() && gtk_window_is_active(gtk_main()); }
  bool is_visible() const override { return gtk_main() && gtk_widget_get_visible(GTK_WIDGET(gtk_main())); }
  void request_close() override {
    if (!destroying && event_listeners.has(kCloseRequestedEvent)) {
      emit(kCloseRequestedEvent, "null");
      return;
    }
    destroy();
  }
  void destroy() override {
    destroying = true;
    request_exit(std::nullopt);
  }
  int width() const override {
    int w = 0, h = 0;
    if (gtk_main()) gtk_window_get_size(gtk_main(), &w, &h);
    return w;
  }
  int height() const override {
    int w = 0, h = 0;
    if (gtk_main()) gtk_window_get_size(gtk_main(), &w, &h);
    return h;
  }
  double scale_factor() const override { return gtk_main() ? gtk_widget_get_scale_factor(GTK_WIDGET(gtk_main())) : 1; }

  // ---- command bridge ----
  // Replies are made only while a message's signal runs (see bridge_answers.h).
  LateAnswers late_answers;

  static void reply_now(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  // An answer that came after its call's signal: held, and the relay is told that its ticket is
  // ready (in the relay's world only, where the page cannot call it).
  void answer_late(std::uint64_t ticket, std::string text) {
    if (!late_answers.hold(ticket, std::move(text))) return;
    post_to_main([this, ticket] {
      if (!view) return;
      const char* uri = webkit_web_view_get_uri(view);
      if (!uri || !is_own_origin(uri)) return;
      const std::string script = bridge_answer_ready_script(ticket);
      const std::string world(kBridgeWorldName);
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), world.c_str(),
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

  // A "plugin:" call runs only when the permission table grants it to this window and page,
  // and only with arguments inside its scopes; a refusal answers the page and does nothing else.
  void dispatch(const std::string& command, const std::string& args, ReplyFn reply, bool own_page) {
    if (command.starts_with("plugin:")) {
      const config::Caller caller{app_context.window.label, own_page};
      const auto decision = app_context.permissions ? app_context.permissions->check(command, caller)
                                                    : config::PermissionTable::Decision{
                                                          std::nullopt, "Kommandot " + command + " är inte tillåtet"};
      if (!decision) {
        reply(CommandReply::error(decision.refusal));
        return;
      }
      const auto bar = command.find('|');
      const std::string name = command.substr(7, bar - 7);
      const std::string operation = command.substr(bar + 1);
      if (auto refusal = scope_refusal(command, args, *decision.scopes)) {
        reply(CommandReply::error(*refusal));
        return;
      }
      // A plug-in goes first: it may serve commands of a core group too (the file plug-in
      // finishes the files it opened through "resources").
      for (const Plugin& plugin : plugins) {
        if (plugin.name == name && plugin.commands && plugin.commands(*this, operation, args, reply)) return;
      }
      if (dispatch_core_command(*this, name, operation, args, reply)) return;
      reply(CommandReply::error(fmt::format("Command {} not found", command)));
      return;
    }
    if (!handler) {
      reply(CommandReply::error(fmt::format("Command {} not found", command)));
      return;
    }
    handler(*this, command, args, std::move(reply));
  }

  // The arguments that the scopes bound: the opener's paths and addresses. Only those calls are
  // read here: the arguments of any other, a whole file among them, are left to its plug-in.
  std::optional<std::string> scope_refusal(const std::string& command, const std::string& args_json,
                                           const config::CallScopes& scopes) const {
    if (command != "plugin:opener|open_path" && command != "plugin:opener|open_url") return std::nullopt;
    const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    auto text = [&](const char* key) -> std::optional<std::string> {
      if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
      return args[key].get<std::string>();
    };
    if (command == "plugin:opener|open_path") {
      const auto path = text("path");
      const auto data = app_data_dir();
      if (!path || !data || !config::path_in_scopes(scopes, *path, data.value()))
        return fmt::format("Sökvägen {} får inte öppnas", path.value_or(""));
    } else if (command == "plugin:opener|open_url") {
      const auto url = text("url");
      if (!url || !config::url_in_scopes(scopes, *url))
        return fmt::format("Adressen {} får inte öppnas", url.value_or(""));
    }
    return std::nullopt;
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto refuse = [reply](const char* why) {
      webkit_script_message_reply_return_error_message(reply, why);
      return TRUE;
    };
    const char* uri = self->view ? webkit_web_view_get_uri(self->view) : nullptr;
    if (!uri || !is_own_origin(uri)) return refuse("the command bridge serves only the application's own page");
    // A call is its JSON text, or {message, body} when the page sent bytes beside it: the body
    // is their Base64 text (the only binary form that reaches us here), decoded straight away.
    JSCValue* text_value = value;
    g_autoptr(JSCValue) message_value = nullptr;
    std::vector<std::uint8_t> body;
    if (jsc_value_is_object(value)) {
      message_value = jsc_value_object_get_property(value, "message");
      g_autoptr(JSCValue) body_value = jsc_value_object_get_property(value, "body");
      if (!jsc_value_is_string(body_value)) return refuse("invalid command call");
      gchar* encoded = jsc_value_to_string(body_value);
      auto decoded = decode_base64(encoded);
      g_free(encoded);
      if (!decoded) return refuse("invalid command call");
      body = std::move(*decoded);
      text_value = message_value;
    }
    if (!jsc_value_is_string(text_value)) return refuse("invalid command call");
    gchar* raw = jsc_value_to_string(text_value);
    const std::string_view text(raw);
    // The arguments are written out again below, which walks them recursively.
    nlohmann::json message = json_text_fault(text) == JsonTextFault::None
                                 ? nlohmann::json::parse(text, nullptr, false)
                                 : nlohmann::json(nlohmann::json::value_t::discarded);
    g_free(raw);
    if (!message.is_object() || !message.contains("token") || !message["token"].is_string() ||
        message["token"].get_ref<const std::string&>() != self->token)
      return refuse("invalid command call");
    JSCContext* js = jsc_value_get_context(value);
    if (message.contains("fetch")) {
      // The relay fetches a late answer whose ticket it was told is ready.
      const auto answer = message["fetch"].is_number_unsigned()
                              ? self->late_answers.take(message["fetch"].get<std::uint64_t>())
                              : std::nullopt;
      reply_now(reply, js, answer.value_or("eSvaret har redan hämtats"));
      return TRUE;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) return refuse("invalid command call");
    std::string command = message["cmd"].get<std::string>();
    std::string args = message.contains("args") ? message["args"].dump() : std::string("{}");
    auto call = BridgeCall::make(
        command, [self](std::uint64_t ticket, std::string late) { self->answer_late(ticket, std::move(late)); });
    self->call_body = std::move(body);
    try {
      self->dispatch(command, args, call->reply(), is_own_origin(uri));
    } catch (const std::exception& e) {
      log_line(fmt::format("thread 'main' panicked at command {}: {}", command, e.what()), LogStream::Stderr);
    }
    self->call_body.clear();
    self->call_body.shrink_to_fit();
    reply_now(reply, js, call->end_of_signal(self->late_answers));
    return TRUE;
  }

  // ---- the embedded page ----
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &error);
    if (!uri) {
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* host = g_uri_get_host(uri);
    std::optional<config::Asset> asset;
    if (host && std::string_view(host) == "localhost" && self->app_context.assets)
      asset = self->app_context.assets->lookup(g_uri_get_path(uri));
    g_uri_unref(uri);
    if (!asset) {
      GError* not_found = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, not_found);
      g_error_free(not_found);
      return;
    }
    auto served = config::decompress(*asset);
    if (!served) {
      log_line(fmt::format("ERROR: den inbyggda filen {} kunde inte packas upp", asset->path), LogStream::Stderr);
      GError* broken = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "damaged asset");
      webkit_uri_scheme_request_finish_error(request, broken);
      g_error_free(broken);
      return;
    }
    const std::string content_type = config::content_type_header(asset->mime_type);
    const std::vector<std::string_view> digests = self->app_context.assets->script_digests(asset->path);
    const std::string policy = config::policy_with_script_digests(self->app_context.content_security_policy, digests);
    const std::string preload = self->app_context.assets->preload_links(asset->path);
    const gsize size = served->size();
    auto* owned = new std::vector<std::uint8_t>(std::move(*served));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer bytes) { delete static_cast<std::vector<std::uint8_t>*>(bytes); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (!preload.empty()) soup_message_headers_append(headers, "Link", preload.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // An http, https, mailto or tel address opens in the system's handler; nothing else does.
  static void open_outside(std::string_view uri) {
    const auto address = plugins::outside_address(uri);
    if (address) g_app_info_launch_default_for_uri_async(address->c_str(), nullptr, nullptr, nullptr, nullptr);
  }

  // Navigation: the window stays on our own origin (navigation_policy.h). A foreign address
  // that a frame may show is let through and refused at its response when it would replace the
  // main page; any other is refused before a request leaves. Links the user follows out of the
  // application open in the system's handler.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (uri && is_own_origin(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      self->leave_for(uri);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    const bool user = webkit_navigation_action_is_user_gesture(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      switch (self->navigation.navigation(target)) {
        case NavigationPolicy::Verdict::Load: webkit_policy_decision_use(decision); return TRUE;
        case NavigationPolicy::Verdict::FrameOnly:
          self->user_followed = user ? target : std::string();
          webkit_policy_decision_use(decision);
          return TRUE;
        case NavigationPolicy::Verdict::Refuse: break;
      }
    }
    webkit_policy_decision_ignore(decision);
    if (user) open_outside(target);
    return TRUE;
  }

  // A main-frame load of a foreign address was stopped; a link the user clicked opens outside.
  void leave_for(const char* uri) {
    if (uri && !user_followed.empty() && user_followed == uri) open_outside(uri);
    user_followed.clear();
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) ++self->page_loads;
    // A new page has its own listeners.
    if (event == WEBKIT_LOAD_STARTED) {
      self->event_listeners.clear();
      self->late_answers.new_page();
    }
    if (event == WEBKIT_LOAD_FINISHED && self->page_load) self->page_load(*self);
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (uri && !is_own_origin(uri)) {
      // A refused or unreachable foreign address: the application's page stays, without an error page.
      self->leave_for(uri);
      return TRUE;
    }
    log_line(fmt::format("ERROR: sidan {} kunde inte laddas: {}", uri ? uri : "", error ? error->message : ""),
             LogStream::Stderr);
    return FALSE;
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    log_line(fmt::format("ERROR: webbvyns process avslutades ({})",
                         reason == WEBKIT_WEB_PROCESS_CRASHED ? "kraschade" : "för mycket minne"),
             LogStream::Stderr);
  }

  // The window's close button or the window manager: the page may hold the close up (it then
  // destroys the window itself when it agrees).
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->destroying && self->event_listeners.has(kCloseRequestedEvent)) {
      self->emit(kCloseRequestedEvent, "null");
      return TRUE;
    }
    self->request_exit(std::nullopt);
    return FALSE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    if (w != self->last_width || h != self->last_height) {
      self->last_width = w;
      self->last_height = h;
      self->emit(kResizedEvent, nlohmann::json{{"width", w}, {"height", h}}.dump());
    }
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Maximising can keep the size the window had (a screen of that size): the page still
    // learns that its maximise button changed.
    if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED)) {
      self->emit(kResizedEvent, nlohmann::json{{"width", self->last_width}, {"height", self->last_height}}.dump());
    }
    return FALSE;
  }

  // WebDriver: the session learns who we are and drives the main window's web view.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->app_context.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(self->app_context.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(
        session, "create-web-view",
        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* { return static_cast<Impl*>(d)->view; }),
        self);
  }

  WebKitWebContext* make_web_context() {
    WebKitWebsiteDataManager* data_manager = nullptr;
    if (auto dir = app_data_dir(); dir) {
      const std::filesystem::path base = dir.value() / "webview";
      make_private(base);
      hold_private_mask_until_web_processes_run();
      const std::string data_dir = (base / "data").string();
      const std::string cache_dir = (base / "cache").string();
      data_manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                     cache_dir.c_str(), nullptr);
      const std::string cookies = (base / "cookies.sqlite").string();
      webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager),
                                                   cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
      data_manager = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    const std::string scheme(kScheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), &Impl::on_scheme_request, this, nullptr);
    if (automation) {
      webkit_web_context_set_automation_allowed(web, TRUE);
      g_signal_connect(web, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
    }
    return web;
  }

  WebKitUserContentManager* make_content_manager() {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // The handler exists only in the bridge's own script world, and only the top frame of our
    // own origin gets a script in that world: no frame can post to it, whatever it knows.
    const std::string name(kBridgeHandlerName);
    const std::string world(kBridgeWorldName);
    g_signal_connect(manager, ("script-message-with-reply-received::" + name).c_str(),
                     G_CALLBACK(&Impl::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(), world.c_str());
    const std::string own = std::string(kOrigin) + "/*";
    const char* allow[] = {own.c_str(), nullptr};
    const std::string relay = bridge_relay_script(token);
    WebKitUserScript* relay_script =
        webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(manager, relay_script);
    webkit_user_script_unref(relay_script);
    std::string source = bridge_script(app_context.version);
    for (const Plugin& plugin : plugins) {
      if (!plugin.page_script.empty()) source += "\n" + plugin.page_script;
    }
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    return manager;
  }

  void open_main_window() {
    const config::WindowConfig& config = app_context.window;
    name_windows_after_desktop_entry(app_context.identifier);
    GtkWidget* window = gtk_application_window_new(app);

    // The web view does not keep its web context alive; both live as long as the process.
    web_context = make_web_context();
    content_manager = make_content_manager();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (g_getenv("VOKT_WEBVIEW_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // Without a GPU the compositor runs on a software GL, whose set-up holds the first frames
    // back by about a second; the page then paints sooner without compositing. A WebDriver
    // session keeps compositing: its screenshots of a page that does not change wait for a
    // composited frame.
    if (software_painting)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content_manager, "settings", settings, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(&Impl::on_load_failed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    set_up_window_chrome(GTK_WINDOW(window), GTK_WIDGET(view), config, app_context.icon, &last_press);
    g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(&Impl::on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&Impl::on_window_state), this);
    main_window = std::make_unique<GtkWindowHandle>(config.label, GTK_WINDOW(window));
  }

  void run_hook(const SetupHook& hook) {
    if (!hook) return;
    Status status = hook(*this);
    if (!status) fatal_exit(fmt::format("Failed to setup app: {}", status.error()));
  }

  // The hook before the window first (the web processes inherit what it sets up, the log as
  // their output among it); then the window is made and its page starts loading, so that the
  // web processes start while the set-up hook runs; the window is shown once set-up is done, so
  // that a set-up that ends start-up shows no window at all.
  void first_start() {
    run_hook(before_window);
    open_main_window();
    const std::string url = std::string(kOrigin) + "/" + app_context.window.url;
    webkit_web_view_load_uri(view, url.c_str());
    run_hook(setup);
    gtk_widget_show_all(GTK_WIDGET(main_window->gtk()));
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->started) {
      self->started = true;
      self->first_start();
      return 0;
    }
    std::vector<std::string> args;
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    for (gint i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    for (const Plugin& plugin : self->plugins) {
      if (plugin.second_instance) plugin.second_instance(*self, args, cwd ? cwd : "");
    }
    return 0;
  }

  static gboolean on_exit_signal(gpointer data) {
    static_cast<Impl*>(data)->request_exit(std::nullopt);
    return G_SOURCE_CONTINUE;
  }

  // WebKit's network process writes the page's storage out once its connection to us closes.
  // Ending with the view still open let the last writes of the page race our end: a write the
  // page had just made could be lost, and a start right after could read the storage before
  // the old network process had written it. So the view and its context go first, and the end
  // waits (briefly) for the network process, which then ends within milliseconds.
  void close_web_view() {
    const std::vector<pid_t> network = children_named("WebKitNetwork");
    if (main_window) gtk_widget_destroy(GTK_WIDGET(main_window->gtk()));
    main_window.reset();
    view = nullptr;
    g_clear_object(&web_context);
    g_clear_object(&content_manager);
    const auto deadline = std::chrono::steady_clock::now() + kNetworkProcessEndWait;
    auto running = [&network] { return std::ranges::any_of(network, [](pid_t pid) { return !process_ended(pid); }); };
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        log_line("Warning: webbvyns nätverksprocess avslutades inte i tid; sidans sista lagring kan saknas",
                 LogStream::Stderr);
        return;
      }
      // One pass at a time, never blocking: a source that is always ready must not hold the end.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(5000);
    }
  }

  bool single_instance() const {
    for (const Plugin& plugin : plugins) {
      if (plugin.second_instance) return true;
    }
    return false;
  }
};

Application::~Application() = default;

int Application::run(RunEventFn on_event) {
  Impl* self = impl_;
  self->on_event = std::move(on_event);
  self->main_thread = std::this_thread::get_id();
  g_unix_signal_add(SIGTERM, &Impl::on_exit_signal, self);
  g_unix_signal_add(SIGINT, &Impl::on_exit_signal, self);
  std::string program = self->program_path;
  char* argv[] = {program.data(), nullptr};
  int status = g_application_run(G_APPLICATION(self->app), 1, argv);
  if (!self->started) {
    // A second start that the running instance took over ends with 0; anything else is a
    // failure to start the application.
    if (status != 0) fatal_exit("error while running application: the application could not start");
    return status;
  }
  if (self->on_event) self->on_event(*self, RunEvent{RunEvent::Kind::Exit, std::nullopt});
  self->close_web_view();
  return self->exiting ? self->exit_code : status;
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::before_window(SetupHook hook) {
  before_window_ = std::move(hook);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::on_page_load(std::function<void(Shell&)> callback) {
  page_load_ = std::move(callback);
  return *this;
}

Result<std::unique_ptr<Application>> Builder::build(config::AppContext context, std::string program_path) {
  // Before GTK and WebKit start and before the task pool has threads: the environment may be
  // changed only while no other thread reads it.
  const bool automation = started_for_automation();
  const bool software_painting = !automation && !has_gpu_render_node();
  if (software_painting) paint_without_gl();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return Error{fmt::format("cannot open display: {}", display ? display : "")};
  }
  auto* impl = new Application::Impl();
  impl->app_context = std::move(context);
  impl->navigation = NavigationPolicy(impl->app_context.content_security_policy);
  impl->program_path = std::move(program_path);
  impl->plugins = std::move(plugins_);
  impl->before_window = std::move(before_window_);
  impl->setup = std::move(setup_);
  impl->handler = std::move(handler_);
  impl->page_load = std::move(page_load_);

  GError* error = nullptr;
  impl->pool = g_thread_pool_new(
      [](gpointer data, gpointer) {
        name_this_thread("vokt-task");
        std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
        try {
          (*task)();
        } catch (const std::exception& e) {
          log_line(fmt::format("thread 'task-pool' panicked: {}", e.what()), LogStream::Stderr);
        } catch (...) {
          log_line("thread 'task-pool' panicked", LogStream::Stderr);
        }
      },
      nullptr, 64, FALSE, &error);
  if (!impl->pool) {
    std::string text = error ? error->message : "thread pool";
    if (error) g_error_free(error);
    delete impl;
    return Error{text};
  }

  impl->automation = automation;
  impl->software_painting = software_painting;
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // A run driven by WebDriver is its own instance: handing over to a running one would leave
  // the driver without a window.
  if (!impl->single_instance() || impl->automation)
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  impl->app = gtk_application_new(impl->app_context.identifier.c_str(), flags);
  g_signal_connect(impl->app, "command-line", G_CALLBACK(&Application::Impl::on_command_line), impl);
  return std::unique_ptr<Application>(new Application(impl));
}

}  // namespace vokt::shell
