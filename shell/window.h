// The window shell: one native window `main` with the system web view showing the embedded
// page, wired to the command table. shell/gtk/ implements it for Linux.
#pragma once

#include <expected>
#include <string>

#include "shell/app_config.h"

namespace torvane::shell {

struct WindowOptions {
  // Started by a WebDriver server (`--automation`): the web view accepts an automation
  // session, which then drives the window's own view.
  bool automation = false;
};

// Opens the window and runs the event loop until the window is closed. The error is the
// toolkit's reason when the window cannot be shown (for example, no display).
std::expected<void, std::string> run_window(const AppConfig& config, const WindowOptions& options);

}  // namespace torvane::shell
