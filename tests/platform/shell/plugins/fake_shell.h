/*
 * Lets a test run a plug-in command and look at what it did to its shell. The plug-in gets a reply
 * function that stores the answer in a shared Call, while blocking work runs on threads of the
 * shell and posted tasks wait for the main loop. Nothing posted runs unless the test turns that
 * loop, which spin_until does and call() does through it. GTK must be initialised before a
 * FakeShell is made, since its constructor opens a window.
 */
#pragma once
// A shell for calling plug-ins directly in a test: a real GTK window on the test display, the
// task pool as plain threads, events collected, everything answered on the GLib main loop.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell/main_loop_task.h"
#include "platform/shell/shell.h"

namespace vokt::test {

// The mutex guards the event list alone, so emit() may come from a worker while the test reads
// events().
class FakeShell final : public shell::Shell {
 public:
  FakeShell() {
    context_.version = "0.12.6";
    context_.identifier = "com.vokt.desktop";
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_show(GTK_WIDGET(window_));
  }
  ~FakeShell() override {
    // Joined first, while the window and the members that tasks may use still exist; destroying a
    // joinable std::thread would end the process. The main loop does not turn here, so a task
    // waiting for it would hang the join.
    for (auto& worker : workers_) worker.join();
    gtk_widget_destroy(GTK_WIDGET(window_));
  }

  Result<std::filesystem::path> app_data_dir() const override { return std::filesystem::path("/nonexistent"); }
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  StateRegistry& states() override { return registry_; }
  void post_to_main(std::function<void()> task) override { shell::post_main_loop_task(std::move(task)); }
  void spawn_blocking(std::function<void()> task) override { workers_.emplace_back(std::move(task)); }
  const config::AppContext& context() const override { return context_; }
  std::vector<shell::Window*> windows() override { return {}; }
  // Only recorded: a request without a code reads as 0, and an empty value means that none was
  // made.
  void request_exit(std::optional<int> code) override { exit_requested_ = code.value_or(0); }
  GtkWindow* main_gtk_window() override { return window_; }
  std::uint64_t page_generation() const override { return page_; }
  // Hands the bytes over once; a second call gets an empty vector until the test sets body_ again.
  std::vector<std::uint8_t> take_call_body() override { return std::exchange(body_, {}); }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::optional<int> exit_requested_;
  std::uint64_t page_ = 1;
  std::vector<std::uint8_t> body_;  // the bytes beside the next call

 private:
  config::AppContext context_;
  GtkWindow* window_ = nullptr;
  StateRegistry registry_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::thread> workers_;
};

// Runs the main loop until `done` holds or the time is up.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Does not block, so the deadline is checked even when no event arrives; the nap comes only
    // when nothing was dispatched.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Calls one plug-in command and waits for its answer on the main loop.
struct Call {
  std::mutex mutex;
  std::optional<CommandReply> answer;

  std::optional<CommandReply> result() {
    std::lock_guard lock(mutex);
    return answer;
  }
};

inline std::shared_ptr<Call> start_call(shell::Plugin& plugin, shell::Shell& app, std::string_view command,
                                        const std::string& args_json) {
  auto call = std::make_shared<Call>();
  // Shares ownership of the Call, so an answer arriving after the caller gave up still has
  // somewhere to go. The first answer stands and later ones are dropped.
  ReplyFn reply = [call](CommandReply answer) {
    std::lock_guard lock(call->mutex);
    if (!call->answer) call->answer = std::move(answer);
  };
  // A false return means the plug-in does not know the command, so the reply is given here.
  if (!plugin.commands(app, command, args_json, reply)) reply(CommandReply::error("not found"));
  return call;
}

inline CommandReply call(shell::Plugin& plugin, shell::Shell& app, std::string_view command,
                         const std::string& args_json) {
  auto pending = start_call(plugin, app, command, args_json);
  if (!spin_until([&] { return pending->result().has_value(); })) return CommandReply::error("no answer in time");
  return *pending->result();
}

}  // namespace vokt::test
