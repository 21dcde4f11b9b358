// SPDX-License-Identifier: MIT
// The folder picker the page opens through the bridge: choose one folder.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace torvane::shell::gtk {

// Shows a modal select-folder dialog over `parent`, starting at `start` when it is not empty,
// and calls `done` with the chosen folder, or nothing when cancelled or closed.
void pick_folder(GtkWindow* parent, const std::string& title, const std::string& start,
                 std::function<void(std::optional<std::string>)> done);

}  // namespace torvane::shell::gtk
