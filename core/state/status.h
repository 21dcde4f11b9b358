// SPDX-License-Identifier: MIT
// get_install_status: what the game folder holds now compared with the install record, so
// the page can mark the installed collection and tell when a game update replaced it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/support/json.h"

namespace torvane::state {

struct InstallStatus {
  // "none", "collection", "game", "replaced" or "unknown".
  std::string state;
  // The installed collection ("collection") or the lost one ("replaced").
  std::optional<std::string> collection;
  std::optional<std::string> game_build;
  // The game's build when the record was written; a change of build explains "replaced".
  std::optional<std::string> recorded_build;
  bool original_kept = false;
  std::optional<std::string> original_build;
  // "found" or "missing": whether the game's asset folder is there at all.
  std::string game;
};

void to_json(Json& json, const InstallStatus& status);

// Reads metadata only while the bundle in place is unchanged; hashes it only when size,
// time or inode differ from the record. Writes nothing.
InstallStatus get_install_status(const std::filesystem::path& game_bundle);

}  // namespace torvane::state
