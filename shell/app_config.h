// SPDX-License-Identifier: MIT
// The application's fixed configuration: product, the window `main`, and the embedded page
// with the policy it is served under. Assembled once at start-up, read-only afterwards.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/support/errors.h"

namespace torvane::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Torvane";
  int width = 1000;  // inner size, logical pixels
  int height = 1000;
  int min_width = 500;
  int min_height = 500;
};

struct WindowSize {
  int width;
  int height;
  bool operator==(const WindowSize&) const = default;
};

// Room the desktop's frame (title bar, borders) takes around the inner size.
inline constexpr WindowSize frame_allowance{16, 48};

// The inner size to open with on a screen whose work area (the screen without panels and
// docks) is `work_area`: the configured size, shrunk so that the window and its frame fit
// (a Steam Deck's 1280 x 800 cannot hold 1000 x 1000 and the footer would be off screen).
WindowSize fitted_size(const WindowConfig& window, WindowSize work_area);

// The minimum inner size on that work area: the configured one, shrunk like the size.
WindowSize fitted_minimum(const WindowConfig& window, WindowSize work_area);

struct PageFile {
  std::span<const unsigned char> bytes;
  std::string_view mime_type;  // sent with the file so module scripts and styles load
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; names the application to the desktop and WebDriver
  WindowConfig window;
  std::map<std::string, PageFile, std::less<>> page;  // by path relative to ui/
  std::string entry;                                  // the page file the window opens
  // Sent with every page file: the page runs only its own scripts and styles, and shows only
  // its own files and `asset:` pictures; it reaches nothing on the network.
  std::string content_security_policy;
};

// Builds the configuration from the build settings and the embedded files; fails when the
// entry page is not among them.
std::expected<AppConfig, Error> assemble_config();

std::string_view mime_type_for(std::string_view path);

}  // namespace torvane::shell
