// SPDX-License-Identifier: MIT
#include "core/location/install_directory.h"

#include "core/location/steam.h"
#include "core/platform/platform.h"
#include "core/settings/settings.h"
#include "core/support/files.h"
#include "core/support/log.h"
#include "core/support/text.h"

namespace torvane::location {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view tag = "Path Detection";

fs::path library_list_file(const fs::path& steam) {
  return steam / "steamapps" / "libraryfolders.vdf";
}

// The Steam search of the default road; logs each step and gives the game folder when
// found in a library.
std::optional<fs::path> search_steam() {
  const auto steam = find_steam_install_path();
  if (!steam) {
    log_line(tag, "Steam install path not found, using fallback");
    return std::nullopt;
  }
  log_line(tag, "Found Steam install path: " + quoted(*steam));
  const fs::path list_file = library_list_file(*steam);
  if (!path_exists(list_file)) {
    log_line(tag, "libraryfolders.vdf not found, using fallback");
    return std::nullopt;
  }
  log_line(tag, "Reading libraryfolders.vdf from: " + quoted(list_file));
  const auto libraries = parse_libraryfolders(list_file);
  if (!libraries) {
    log_line(tag, "Error parsing libraryfolders.vdf: " + libraries.error() + ", using fallback");
    return std::nullopt;
  }
  log_line(tag, "Found " + std::to_string(libraries->size()) + " Steam library/ies");
  for (std::size_t i = 0; i < libraries->size(); ++i) {
    log_line(tag, "  Library " + std::to_string(i + 1) + ": " + quoted((*libraries)[i]));
  }
  auto game = find_fm26_in_libraries(*libraries);
  if (!game) {
    log_line(tag, "FM26 not found in any Steam library, using fallback");
    return std::nullopt;
  }
  log_line(tag, "\u2713 Found FM26 using Steam search: " + quoted(*game));
  return game;
}

// The diagnostics take the empty path for a missing home folder, so the fallback comes out
// relative to the working folder; with a home folder every table has a fallback.
fs::path diagnostic_fallback_path() {
  auto environment = platform::Environment::of_process();
  if (!environment.home) environment.home = fs::path();
  return *platform::places_for(platform::current_os, environment).fallback_install_directory;
}

}  // namespace

void to_json(Json& json, const SteamDebugInfo& info) {
  json = Json{{"steam_install_path", json_or_null(info.steam_install_path)},
              {"libraryfolders_path", json_or_null(info.libraryfolders_path)},
              {"libraries_found", info.libraries_found},
              {"fm26_found_path", json_or_null(info.fm26_found_path)},
              {"method_used", info.method_used}};
}

std::expected<std::string, std::string> get_default_install_directory() {
  if (const auto custom = settings::load_custom_install_directory(); custom && *custom) {
    log_line(tag, "Using custom install directory: " + quoted(std::string_view(**custom)));
    return **custom;
  }
  if (const auto game = search_steam()) return path_text(*game);
  const auto fallback = platform::current_places().fallback_install_directory;
  if (!fallback) return std::unexpected(std::string("Could not find home directory"));
  return path_text(*fallback);
}

SteamDebugInfo get_steam_debug_info() {
  SteamDebugInfo info;
  if (const auto steam = find_steam_install_path()) {
    info.steam_install_path = path_text(*steam);
    const fs::path list_file = library_list_file(*steam);
    info.libraryfolders_path = path_text(list_file);
    if (path_exists(list_file)) {
      if (const auto libraries = parse_libraryfolders(list_file)) {
        for (const auto& library : *libraries) info.libraries_found.push_back(path_text(library));
        if (const auto game = find_fm26_in_libraries(*libraries)) {
          info.fm26_found_path = path_text(*game);
          info.method_used = "steam_search";
          return info;
        }
      }
    }
  }
  info.method_used = "fallback";
  const fs::path fallback = diagnostic_fallback_path();
  if (path_exists(fallback)) info.fm26_found_path = path_text(fallback);
  return info;
}

}  // namespace torvane::location
