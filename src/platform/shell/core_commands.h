#pragma once
// The shell's own command groups, reached as "plugin:window|...", "plugin:event|..." and
// "plugin:app|...". Calls arrive here only after the permission table granted them.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "config/app_context.h"
#include "lib/core/command_bridge.h"

namespace vokt::shell {

// Event names the shell emits to the page for its window.
inline constexpr std::string_view kResizedEvent = "window-resized";
inline constexpr std::string_view kCloseRequestedEvent = "window-close-requested";

// Which events the page listens to through the event group (the page's own dispatcher delivers
// them; the shell only needs to know whether anyone waits for a close request).
class EventListeners {
 public:
  int listen(std::string event);
  void unlisten(int id);
  bool has(std::string_view event) const;
  void clear() { by_id_.clear(); }

 private:
  int next_ = 1;
  std::map<int, std::string> by_id_;
};

// What the core groups act on: the main window and the page. Main thread only.
class CoreHost {
 public:
  virtual ~CoreHost() = default;
  virtual const config::AppContext& core_context() const = 0;
  virtual EventListeners& listeners() = 0;
  virtual void emit_to_page(std::string_view event, std::string payload_json) = 0;

  virtual void start_dragging() = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_visible() const = 0;
  // Asks the page first when it listens for close requests; closes the window otherwise.
  virtual void request_close() = 0;
  // Closes the window without asking; the application then ends.
  virtual void destroy() = 0;
  virtual int width() const = 0;   // logical pixels
  virtual int height() const = 0;  // logical pixels
  virtual double scale_factor() const = 0;
};

// Answers a granted call of a core group ("window", "event", "app", and the other core groups
// this platform does not offer). Returns false for a group that is not a core group.
bool dispatch_core_command(CoreHost& host, std::string_view group, std::string_view command, std::string_view args_json,
                           ReplyFn& reply);

}  // namespace vokt::shell
