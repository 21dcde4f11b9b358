// SPDX-License-Identifier: MIT
// The install record: per game folder, what Torvane last left in it (the bundle in place,
// the backup, the kept original) and the game's build at that moment. One JSON file in the
// settings folder, keyed by the game folder's canonical path, replaced whole on every write.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/state/identity.h"
#include "core/support/json.h"

namespace torvane::state {

inline constexpr const char* record_file_name = "install_record.json";

enum class Source {
  store,   // copied from the collection's store folder
  hosted,  // downloaded from the collection's hosted address
  game,    // the game's own bundle
};

NLOHMANN_JSON_SERIALIZE_ENUM(Source, {{Source::store, "store"},
                                      {Source::hosted, "hosted"},
                                      {Source::game, "game"}})

struct BundleEntry {
  // The collection this file is; none for the game's own bundle.
  std::optional<std::string> collection;
  Source source = Source::game;
  FileIdentity file;
};

struct KeptOriginal {
  // The game build the copy was taken from; none when the build was unknown then.
  std::optional<std::string> build;
  FileIdentity file;
};

struct InstallRecord {
  // None once a removal left the folder without a bundle.
  std::optional<BundleEntry> bundle;
  // The game's build when the record was written.
  std::optional<std::string> game_build;
  // What the backup holds; none when there is no backup or it was made by nobody we know.
  std::optional<BundleEntry> backup;
  std::optional<KeptOriginal> original;
};

// The record of `install_directory`, none when there is none. A record file that cannot be
// read or understood is an error, its text the reason.
std::expected<std::optional<InstallRecord>, std::string> load_install_record(
    const std::filesystem::path& install_directory);

// Writes the record of `install_directory`, keeping those of other folders.
std::expected<void, std::string> save_install_record(const std::filesystem::path& install_directory,
                                                     const InstallRecord& record);

}  // namespace torvane::state
