// SPDX-License-Identifier: MIT
// Handing work from any thread to the GTK main thread, where the window and web view live.
#pragma once

#include <glib.h>

#include <functional>

namespace torvane::shell::gtk {

// Queues `job` on the main loop; jobs queued from one thread run in the order queued.
inline void on_main_thread(std::function<void()> job) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace torvane::shell::gtk
