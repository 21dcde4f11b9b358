// SPDX-License-Identifier: MIT
// The window shell: one native window `main` with the system web view showing the embedded
// page, wired to the command table. The backend lives in a module of its own (shell/gtk/ on
// Linux) that the program loads only when a window opens, so headless calls never load the
// toolkit.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/support/errors.h"
#include "shell/app_config.h"

namespace torvane::shell {

struct WindowOptions {
  // Started by a WebDriver server (`--automation`): the web view accepts an automation
  // session, which then drives the window's own view.
  bool automation = false;
  // One-click links given on the command line, for the page to offer once it has loaded.
  std::vector<std::string> links;
  // Where later starts hand over their links (instance.h); -1 when there is none. The window
  // owns it from here on.
  int later_starts = -1;
};

// Loads the window module, opens the window and runs the event loop until the window is
// closed. The error is the reason when the module cannot be loaded or the window cannot be
// shown (for example, no display).
std::expected<void, Error> run_window(const AppConfig& config, const WindowOptions& options);

// What the module exports under `window_entry_name`: runs the window and stores its outcome.
using WindowEntry = void(const AppConfig& config, const WindowOptions& options,
                         std::expected<void, Error>& outcome);
inline constexpr char window_entry_name[] = "torvane_window_main";

}  // namespace torvane::shell
