// SPDX-License-Identifier: MIT
#include "core/location/install_directory.h"

#include <functional>

#include "core/location/steam.h"
#include "core/platform/platform.h"
#include "core/settings/settings.h"
#include "core/support/files.h"
#include "core/support/log.h"
#include "core/support/text.h"

namespace torvane::location {
namespace fs = std::filesystem;
namespace {

// Prefix that get_default_install_directory gives each of its log lines.
constexpr std::string_view tag = "Path Detection";

using Note = std::function<void(const std::string&)>;

// Filled only as far as the search got: without `steam` the libraries are empty and `game` is
// absent.
struct SteamSearch {
  std::optional<fs::path> steam;
  std::vector<Library> libraries;
  std::optional<fs::path> game;
};

// Reads every Steam folder's library list, merges the libraries and looks for the game in
// them, telling `note` each step.
SteamSearch search_steam(const Note& note) {
  SteamSearch search;
  search.steam = find_steam_install_path();
  if (!search.steam) {
    note("Steam install path not found, using fallback");
    return search;
  }
  note("Found Steam install path: " + quoted(*search.steam));
  const auto lists = find_library_lists();
  if (lists.empty()) {
    note("libraryfolders.vdf not found, using fallback");
    return search;
  }
  // A list that fails to parse is skipped, unless it is the last and no earlier list gave a
  // library. For two lists that both fail, the first is skipped and the second ends the search on
  // the fallback road.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    note("Reading libraryfolders.vdf from: " + quoted(lists[i].file()));
    const auto libraries = parse_libraryfolders(lists[i]);
    if (libraries) {
      merge_libraries(search.libraries, *libraries);
    } else if (i + 1 == lists.size() && search.libraries.empty()) {
      note("Error parsing libraryfolders.vdf: " + libraries.error().text + ", using fallback");
      return search;
    } else {
      note("Error parsing libraryfolders.vdf: " + libraries.error().text + ", skipping it");
    }
  }
  note("Found " + std::to_string(search.libraries.size()) + " Steam library/ies");
  for (std::size_t i = 0; i < search.libraries.size(); ++i) {
    note("  Library " + std::to_string(i + 1) + ": " + quoted(search.libraries[i].folder));
  }
  // Searches the merged libraries, so a library named in several lists is looked at once.
  search.game = find_fm26_in_libraries(search.libraries);
  if (!search.game) {
    note("FM26 not found in any Steam library, using fallback");
    return search;
  }
  note("\u2713 Found FM26 using Steam search: " + quoted(*search.game));
  return search;
}

// The diagnostics take the empty path for a missing home folder, so the fallback comes out
// relative to the working folder; with a home folder every table has a fallback.
fs::path diagnostic_fallback_path() {
  auto environment = platform::Environment::of_process();
  // An empty home keeps places_for working, so the fallback is dereferenced without a check.
  if (!environment.home) environment.home = fs::path();
  return *platform::places_for(platform::current_os, environment).fallback_install_directory;
}

}  // namespace

// Absent optionals become JSON null, and the library list is always an array, possibly empty.
void to_json(Json& json, const SteamDebugInfo& info) {
  json = Json{{"steam_install_path", json_or_null(info.steam_install_path)},
              {"libraryfolders_path", json_or_null(info.libraryfolders_path)},
              {"libraries_found", info.libraries_found},
              {"fm26_found_path", json_or_null(info.fm26_found_path)},
              {"method_used", info.method_used}};
}

namespace {

// A custom directory from the settings wins; then the Steam search; then the platform fallback. A
// failed settings load, or one with no folder set, falls through to the Steam search. The only
// failure is a missing fallback, which comes from having no home folder.
std::expected<std::string, Error> install_directory(const Note& note) {
  if (const auto custom = settings::load_custom_install_directory(); custom && *custom) {
    note("Using custom install directory: " + quoted(std::string_view(**custom)));
    return **custom;
  }
  const auto search = search_steam(note);
  if (search.game) return path_text(*search.game);
  const auto fallback = platform::current_places().fallback_install_directory;
  if (!fallback) return std::unexpected(std::string("Could not find home directory"));
  return path_text(*fallback);
}

}  // namespace

// Differs from find_install_directory only in that each note goes to the log under `tag`.
std::expected<std::string, Error> get_default_install_directory() {
  return install_directory([](const std::string& line) { log_line(tag, line); });
}

std::expected<std::string, Error> find_install_directory() {
  return install_directory([](const std::string&) {});
}

// Repeats the Steam search in silence and does not consult the custom install directory setting,
// so `method_used` can be "fallback" while the page uses a custom folder.
SteamDebugInfo get_steam_debug_info() {
  SteamDebugInfo info;
  const auto search = search_steam([](const std::string&) {});
  if (search.steam) {
    info.steam_install_path = path_text(*search.steam);
    info.libraryfolders_path = path_text(*search.steam / "steamapps" / "libraryfolders.vdf");
  }
  for (const auto& library : search.libraries)
    info.libraries_found.push_back(path_text(library.folder));
  if (search.game) {
    info.fm26_found_path = path_text(*search.game);
    info.method_used = "steam_search";
    return info;
  }
  info.method_used = "fallback";
  const fs::path fallback = diagnostic_fallback_path();
  // `fm26_found_path` stays null when the fallback folder does not exist.
  if (path_exists(fallback)) info.fm26_found_path = path_text(fallback);
  return info;
}

}  // namespace torvane::location
