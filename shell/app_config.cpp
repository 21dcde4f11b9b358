// SPDX-License-Identifier: MIT
#include "shell/app_config.h"

#include <algorithm>
#include <array>
#include <utility>

#include "build_settings.h"
#include "shell/embedded.h"

namespace torvane::shell {

// The first extension in table order that the path ends with wins. Matching is case-sensitive, so
// "A.JS" gets application/octet-stream.
std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
  }};
  for (const auto& [extension, type] : types) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

// The configured size, shrunk to the work area less the frame. For 1000×1000 on 1280×800, the
// width is min(1000, 1264) = 1000 and the height is min(1000, 752) = 752. The floor of 1 keeps
// both positive on a work area smaller than the frame.
WindowSize fitted_size(const WindowConfig& window, WindowSize work_area) {
  return {std::max(1, std::min(window.width, work_area.width - frame_allowance.width)),
          std::max(1, std::min(window.height, work_area.height - frame_allowance.height))};
}

// Never larger than the fitted size. On a 400×300 work area the fitted size is 384×252, so the
// minimum becomes 384×252 instead of 500×500.
WindowSize fitted_minimum(const WindowConfig& window, WindowSize work_area) {
  const WindowSize fitted = fitted_size(window, work_area);
  return {std::min(window.min_width, fitted.width), std::min(window.min_height, fitted.height)};
}

std::expected<AppConfig, Error> assemble_config() {
  AppConfig config;
  config.product_name = "Torvane";
  config.version = build::version;
  config.identifier = build::bundle_id;
  config.entry = "index.html";
  config.content_security_policy =
      "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' asset: data:; font-src 'self'; connect-src 'none'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'";
  for (const auto& file : embedded::files()) {
    // emplace does not overwrite, so if two embedded files share a path, the first is kept.
    config.page.emplace(std::string(file.path), PageFile{file.bytes, mime_type_for(file.path)});
  }
  // Only the entry is required; the configuration is returned however many other files there are.
  if (!config.page.contains(config.entry)) {
    return std::unexpected("the page file " + config.entry + " is not embedded");
  }
  return config;
}

}  // namespace torvane::shell
