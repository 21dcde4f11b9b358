// The native end of ui/bridge.js: page messages in, command answers and events out.
//
// The page posts JSON text to the script message handler "torvane" and gets a Promise back;
// the shell settles it with the JSON text {"ok": result} or {"error": text}. Messages are
// {"invoke": name, "args": {...}} and {"pickFolder": {"title": ..., "defaultPath": ...}}.
// Events reach the page as calls of its `__torvaneDispatch(event, payload)`.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace torvane::shell::gtk {

// Registers the handler on `manager` for the view `view` inside `window` (the folder picker's
// parent). Everything it creates lives until the process ends.
void attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, GtkWindow* window);

}  // namespace torvane::shell::gtk
