// SPDX-License-Identifier: MIT
// The install directory the page starts with (custom folder, Steam search, fallback)
// and the diagnostics record of the Steam search.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/support/errors.h"
#include "core/support/json.h"

namespace torvane::location {

struct SteamDebugInfo {
  std::optional<std::string> steam_install_path;
  // Set whenever the Steam folder is known, whether or not the file exists.
  std::optional<std::string> libraryfolders_path;
  std::vector<std::string> libraries_found;
  std::optional<std::string> fm26_found_path;
  // "steam_search" when found in a Steam library, else "fallback".
  std::string method_used;
};

void to_json(Json& json, const SteamDebugInfo& info);

// Logs its "[Path Detection] " lines; fails only without a home folder on the fallback road.
std::expected<std::string, Error> get_default_install_directory();

// The same folder, found without a line of log: for commands that only look at it.
std::expected<std::string, Error> find_install_directory();

SteamDebugInfo get_steam_debug_info();

}  // namespace torvane::location
