// SPDX-License-Identifier: MIT
// The WebKit end of the page bridge (shell/bridge.h): the script message handler "torvane"
// with reply, events by script evaluation, the file and folder dialogs, file drops, and the
// navigation policy that keeps the view on the app's own page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/bridge.h"

namespace torvane::shell::gtk {

// Registers the handler on `manager` and the navigation policy on `view` inside `window` (the
// dialogs' parent), and takes files dropped on `window`; `automation` also opens the tests'
// drop channel. Everything it creates lives until the process ends, the bridge too.
Bridge& attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, GtkWindow* window,
                      bool automation);

}  // namespace torvane::shell::gtk
