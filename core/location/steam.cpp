// SPDX-License-Identifier: MIT
#include "core/location/steam.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/location/key_values.h"
#include "core/platform/platform.h"
#include "core/support/errors.h"
#include "core/support/files.h"
#include "core/support/text_file.h"

namespace torvane::location {
namespace fs = std::filesystem;
namespace {

// Without the file system's answer (a folder that went away), a trailing or doubled
// separator and inner "." segments make no difference.
std::string lexical_form(const fs::path& path) {
  fs::path form;
  bool first = true;
  for (const auto& part : path) {
    if (part.empty() || (part == "." && !first)) continue;
    form /= part;
    first = false;
  }
  return form.native();
}

// Links resolved: ~/.steam/steam and ~/.local/share/Steam are one folder.
std::string canonical_form(const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  return ec ? lexical_form(path) : canonical.native();
}

// A path cannot hold a NUL byte: the system would see only the part before it, which
// may well exist.
bool can_name_a_file(std::string_view value) {
  return value.find('\0') == std::string_view::npos;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool is_number(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c); });
}

bool apps_list_game(const std::vector<KeyValue>& pairs) {
  for (const KeyValue& pair : pairs) {
    if (!pair.block || !equals_ignoring_case(pair.key, "apps")) continue;
    for (const KeyValue& app : pair.children) {
      if (app.key == game_app_id) return true;
    }
  }
  return false;
}

struct Named {
  std::string path;
  bool lists_game;
};

// The libraries a block names, depth first in file order.
void named_libraries(const KeyValue& block, std::vector<Named>& out) {
  const bool flat_list = equals_ignoring_case(block.key, "libraryfolders");
  for (const KeyValue& pair : block.children) {
    if (pair.block) {
      named_libraries(pair, out);
    } else if (!pair.value.empty() && (pair.key == "path" || (flat_list && is_number(pair.key)))) {
      out.push_back({pair.value, pair.key == "path" && apps_list_game(block.children)});
    }
  }
}

// Libraries by canonical path, in the order first seen.
class LibrarySet {
 public:
  explicit LibrarySet(std::vector<Library>& libraries) : libraries_(libraries) {
    for (std::size_t i = 0; i < libraries_.size(); ++i) {
      at_.emplace(canonical_form(libraries_[i].folder), i);
    }
  }

  void add(Library library) {
    auto [entry, added] = at_.emplace(canonical_form(library.folder), libraries_.size());
    if (added) {
      libraries_.push_back(std::move(library));
    } else {
      libraries_[entry->second].lists_game |= library.lists_game;
    }
  }

 private:
  std::vector<Library>& libraries_;
  std::unordered_map<std::string, std::size_t> at_;
};

// `path` relative to `folder` when it lies there ("." for the folder itself).
std::optional<fs::path> below(const fs::path& path, const fs::path& folder) {
  fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative;
}

// Where a folder named by a sandboxed Steam lies: a folder below the home folder is in the
// sandbox's own home, unless only the real one is there (a folder the user let the sandbox
// reach keeps its path).
fs::path host_folder(const fs::path& named, const std::optional<platform::SandboxHome>& sandbox) {
  const auto relative = sandbox ? below(named, sandbox->home) : std::nullopt;
  if (!relative) return named;
  fs::path inside = *relative == "." ? sandbox->folder : sandbox->folder / *relative;
  return path_exists(inside) ? inside : named;
}

}  // namespace

fs::path LibraryList::file() const {
  return steam / "steamapps" / "libraryfolders.vdf";
}

fs::path game_asset_subpath() {
  return platform::current_places().game_asset_subpath;
}

std::optional<fs::path> find_steam_install_path() {
  if (auto lists = find_library_lists(); !lists.empty()) return std::move(lists.front().steam);
  for (const fs::path& steam : platform::current_places().steam_candidates) {
    if (path_exists(steam)) return steam;
  }
  return std::nullopt;
}

std::vector<LibraryList> find_library_lists() {
  const platform::Places places = platform::current_places();
  std::vector<LibraryList> lists;
  std::unordered_set<std::string> seen;
  for (const fs::path& steam : places.steam_candidates) {
    LibraryList list{steam};
    if (places.steam_sandbox && below(steam, places.steam_sandbox->folder)) {
      list.sandbox = places.steam_sandbox;
    }
    if (path_exists(list.file()) && seen.insert(canonical_form(list.file())).second) {
      lists.push_back(std::move(list));
    }
  }
  return lists;
}

std::expected<std::vector<Library>, Error> parse_libraryfolders(const LibraryList& list) {
  const auto text = read_utf8_file(list.file());
  if (!text) return prefixed_error("Failed to read libraryfolders.vdf: ", text);

  std::vector<Library> libraries;
  LibrarySet set(libraries);
  if (path_exists(list.steam)) set.add({list.steam});

  std::vector<Named> named;
  named_libraries(KeyValue{.children = read_key_values(*text), .block = true}, named);
  for (auto& [path, lists_game] : named) {
    if (!can_name_a_file(path)) continue;
    fs::path folder = host_folder(std::move(path), list.sandbox);
    if (path_exists(folder)) set.add({std::move(folder), lists_game});
  }

  if (libraries.empty()) {
    return std::unexpected(std::string("No valid library paths found in libraryfolders.vdf"));
  }
  return libraries;
}

void merge_libraries(std::vector<Library>& into, const std::vector<Library>& more) {
  LibrarySet set(into);
  for (const Library& library : more) set.add(library);
}

std::optional<fs::path> find_fm26_in_libraries(const std::vector<Library>& libraries) {
  std::optional<fs::path> first_found;
  for (const auto& library : libraries) {
    fs::path game = library.folder / game_asset_subpath();
    if (!path_exists(game)) continue;
    if (library.lists_game) return game;
    if (!first_found) first_found = std::move(game);
  }
  return first_found;
}

}  // namespace torvane::location
