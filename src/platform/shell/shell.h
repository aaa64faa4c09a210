#pragma once
// The application shell on Linux: a GtkApplication with one WebKitGTK window that shows the
// embedded page from vokt://localhost/, a command bridge from the page to native code,
// events from native code to the page, shared states and named plug-ins.
//
// Page side (injected into the top frame of our own origin before any page script runs):
//   window.__vokt.invoke(command, args?) -> Promise
//       resolves with the command's value (parsed JSON; binary values as a Uint8Array),
//       rejects with the plain error text (a string). One argument may be a Uint8Array: its
//       bytes travel beside the JSON of the others, which is never written or read with them
//       in it (Shell::take_call_body).
//   window.__vokt.listen(event, callback) -> unlisten()
//       callback({ event, payload }) for every event of that name.
//   window.__vokt.version: the application's version text.
// Only that frame can reach the native side: the bridge hands its calls to a relay in a script
// world of its own, the one world where the message handler exists (bridge_script.h).
// Plug-in commands are invoked as "plugin:<name>|<command>". Each such call is first looked up in
// the permission table of the built-in context: it must be granted to the window "main" and come
// from one of our own embedded pages, with its scoped arguments (the opener's paths and
// addresses) inside their scopes. A refused call fails with a Swedish text before any plug-in
// sees it. The groups "window", "event" and "app" are answered by the shell itself; a plug-in
// registered under a core group's name ("resources") answers its own commands of that group first.
//
// Started with the exact argument --automation, the web context allows WebDriver sessions,
// which drive the main window's web view.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "lib/core/app_handle.h"
#include "lib/core/command_bridge.h"
#include "lib/core/result.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GApplication GApplication;

namespace vokt::shell {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
  // Closes the window as its close button does (the application then exits).
  virtual void close() = 0;
};

struct RunEvent {
  enum class Kind {
    ExitRequested,  // the window was closed, a signal asked to end, or request_exit was called
    Exit,           // the event loop is ending
  };
  Kind kind;
  std::optional<int> code;  // ExitRequested: the exit code asked for, if any
};

// The running application, as plug-ins, hooks and commands see it.
class Shell : public AppHandle {
 public:
  virtual const config::AppContext& context() const = 0;
  // The open windows (the application has one, "main"). Main thread only.
  virtual std::vector<Window*> windows() = 0;
  // Ends the event loop; never vetoed. Main thread only.
  virtual void request_exit(std::optional<int> code) = 0;
  // The toolkit objects behind the main window and the application, for plug-ins that talk to
  // the desktop (dialogs, the single-instance name). Main thread only; null where there is none.
  virtual GtkWindow* main_gtk_window() { return nullptr; }
  virtual GApplication* gtk_application() { return nullptr; }
  // Counts the pages the window has loaded: what one page was granted ends with it.
  virtual std::uint64_t page_generation() const { return 0; }
  // The bytes the page sent beside the current call's arguments (a file's content, as a
  // Uint8Array argument), handed over once; empty when it sent none. Main thread only, while
  // the call is dispatched.
  virtual std::vector<std::uint8_t> take_call_body() { return {}; }
  // Tells the user why the program cannot start, in a dialog of its own titled with the
  // product's name, and returns once it is closed. For the hooks, before the window is shown.
  // Main thread only.
  virtual void show_start_failure(std::string_view heading, std::string_view text) {
    (void)heading;
    (void)text;
  }
};

using SetupHook = std::function<Status(Shell&)>;
using SecondInstanceFn = std::function<void(Shell&, std::vector<std::string> args, std::string cwd)>;
using RunEventFn = std::function<void(Shell&, const RunEvent&)>;
// Answers a "plugin:<name>|<command>" call through `reply` and returns true, or returns
// false (without answering) when the plug-in has no such command.
using PluginCommandFn =
    std::function<bool(Shell&, std::string_view command, std::string_view args_json, ReplyFn& reply)>;

struct Plugin {
  std::string name;
  PluginCommandFn commands;
  std::string page_script;           // runs in the page after the bridge, before the page's own scripts
  SecondInstanceFn second_instance;  // only the single-instance plug-in sets it
};

// Whether the command line (program path first) asks for WebDriver: only the exact argument
// "--automation" after the program path does.
bool automation_requested(std::span<const std::string_view> args);

class Application {
 public:
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop on the calling (main) thread until the application ends; answers the
  // process's exit code (0 for a second start that handed over to the running instance).
  int run(RunEventFn on_event);

  struct Impl;

 private:
  friend class Builder;
  explicit Application(Impl* impl) : impl_(impl) {}
  Impl* impl_;  // lives for the whole process: task-pool threads may still reach it at exit
};

class Builder {
 public:
  Builder& plugin(Plugin plugin);
  // Runs on the main thread at the first start, before the window is made and its web
  // processes start (they inherit what it sets up, such as the log as their output).
  Builder& before_window(SetupHook hook);
  // Runs on the main thread once the window is made and its page has started loading, and
  // before the window is shown: a start-up that ends here shows no window. A failure of either
  // hook ends start-up.
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // Called on the main thread each time the window's page has finished loading.
  Builder& on_page_load(std::function<void(Shell&)> callback);

  // Connects to the display and prepares the application; the window opens when it runs.
  // program_path is the only argument the toolkit sees.
  Result<std::unique_ptr<Application>> build(config::AppContext context, std::string program_path);

 private:
  std::vector<Plugin> plugins_;
  SetupHook before_window_;
  SetupHook setup_;
  CommandHandler handler_;
  std::function<void(Shell&)> page_load_;
};

}  // namespace vokt::shell
