// SPDX-License-Identifier: MIT
// Handing work from any thread to the GTK main thread, where the window and web view live.
#pragma once

#include <glib.h>

#include <functional>

namespace torvane::shell::gtk {

// Queues `job` on the default main context; jobs queued from one thread run in the order
// queued. Always queued, never run at once: g_main_context_invoke would run a job on the
// calling thread whenever nobody owns the default context, as before gtk_main starts or
// after it returns.
inline void on_main_thread(std::function<void()> job) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace torvane::shell::gtk
