// SPDX-License-Identifier: MIT
// get_install_status: what the game folder holds now, told from its files and named by its
// state, so the page can mark the installed collection and say truthfully why a collection
// is no longer in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/state/change.h"
#include "core/support/json.h"

namespace torvane::state {

struct InstallStatus {
  // "none", "collection", "game", "replaced" or "unknown".
  std::string state;
  // "found" or "missing": whether the game's asset folder is there at all.
  std::string game;
  // The installed collection ("collection") or the lost one ("replaced").
  std::optional<std::string> collection;
  std::optional<std::string> game_build;
  // The build the collection in place (or the lost one) was installed over.
  std::optional<std::string> recorded_build;
  // A copy of the game's own bundle is kept beside it, and the build it belongs to.
  bool original_kept = false;
  std::optional<std::string> original_build;
  // "replaced" only: "update" when the game's build changed since the install, else
  // "file_check" (Steam put the same build's bundle back).
  std::optional<std::string> replaced_by;
  // Names the bundle file in place, so a banner the user dismissed stays dismissed for it.
  std::optional<std::string> bundle_key;
  // Its size, which tells the versions of one collection apart.
  std::optional<std::uint64_t> bundle_size;
};

void to_json(Json& json, const InstallStatus& status);

// Reads metadata only while the files are those the state names; hashes a file only when
// it changed and its size matches a collection's. Writes nothing.
InstallStatus get_install_status(const std::filesystem::path& game_bundle,
                                 std::vector<CollectionFile> collections);

}  // namespace torvane::state
