// SPDX-License-Identifier: MIT
// The desktop's file chooser for adding a collection: bundles and archives.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace torvane::shell::gtk {

void pick_collection_file(GtkWindow* parent, const std::string& title,
                          std::function<void(std::optional<std::string>)> done);

}  // namespace torvane::shell::gtk
