#pragma once
// Hands a task to the GLib main loop from any thread: it runs once there, at default priority,
// and is destroyed on the main thread after it ran (or when the loop drops it).

#include <glib.h>

#include <functional>
#include <utility>

namespace vokt::shell {

inline void post_main_loop_task(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vokt::shell
