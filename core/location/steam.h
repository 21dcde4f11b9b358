// SPDX-License-Identifier: MIT
// Steam library discovery: the Steam folders, their library lists and the game's asset
// folder in those libraries. Read-only and silent; failures come back as values.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/platform.h"
#include "core/support/errors.h"

namespace torvane::location {

// Football Manager 26's Steam app id, as Steam lists it in a library's `apps` block.
inline constexpr std::string_view game_app_id = "3551340";

struct Library {
  std::filesystem::path folder;
  // Steam's own list says the game is installed in this library: a copy found elsewhere is
  // a stale one.
  bool lists_game = false;

  bool operator==(const Library&) const = default;
};

// One Steam folder and its library list, steamapps/libraryfolders.vdf.
struct LibraryList {
  std::filesystem::path steam;
  // Set for a Steam in a sandbox, whose list names folders as the sandbox sees them.
  std::optional<platform::SandboxHome> sandbox{};

  std::filesystem::path file() const;
  bool operator==(const LibraryList&) const = default;
};

// The game's asset folder relative to a library, for the build Steam runs on this platform.
std::filesystem::path game_asset_subpath();

// Of the platform's Steam candidates, the first that holds steamapps/libraryfolders.vdf,
// else the first that exists: a leftover empty Steam folder must not hide the real one.
std::optional<std::filesystem::path> find_steam_install_path();

// Every Steam candidate that has a library list, in candidate order; a list reached through
// several candidates (~/.steam/steam is a link) counts once.
std::vector<LibraryList> find_library_lists();

// The list's own Steam folder (when it exists) followed by every existing library the file
// names, without repeats: the `path` values at any depth, and the numbered values of the
// flat pre-2021 form ("1" "/mnt/games"). A sandboxed Steam's folder below the home folder
// is taken in the sandbox's home when it is there. A library whose `apps` block holds the
// game's app id is marked.
std::expected<std::vector<Library>, Error> parse_libraryfolders(const LibraryList& list);

// Appends the libraries of `more` that `into` lacks (compared by canonical path, so a
// link and its target are one library); a library either list marks stays marked.
void merge_libraries(std::vector<Library>& into, const std::vector<Library>& more);

// The game's asset folder in the first marked library that holds it, else in the first
// library that holds it.
std::optional<std::filesystem::path> find_fm26_in_libraries(const std::vector<Library>& libraries);

}  // namespace torvane::location
