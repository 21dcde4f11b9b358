// SPDX-License-Identifier: MIT
// The game folder's own state: one small JSON file beside the bundle that names what
// Torvane put there (the collection in place, what the backup holds, which build the kept
// original belongs to) and remembers the hashes of the bundle files it has read. It moves
// with the library and is the same for every process and settings folder. It only names
// what the folder holds; every use checks it against the files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/identity.h"
#include "core/support/errors.h"
#include "core/support/json.h"

namespace torvane::state {

// Beside the game bundle: its name with these suffixes.
inline constexpr std::string_view state_suffix = ".torvane";
inline constexpr std::string_view damaged_suffix = ".damaged";
inline constexpr std::string_view original_suffix = ".original";
inline constexpr std::string_view backup_suffix = ".backup";

std::filesystem::path state_file_of(const std::filesystem::path& game_bundle);
// The game's own bundle, kept once per game build.
std::filesystem::path kept_original_of(const std::filesystem::path& game_bundle);
// The bundle that was in place before the latest install or restore.
std::filesystem::path backup_of(const std::filesystem::path& game_bundle);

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
  // The game's build when the entry was written: for the game's own bundle, the build it
  // belongs to; for a collection, the build it was installed over.
  std::optional<std::string> build;
  FileIdentity file;
};

struct KeptOriginal {
  // The game build the copy belongs to; none when the build was unknown.
  std::optional<std::string> build;
  FileIdentity file;
  // The file it was copied from, as it was then: while that file is untouched it still holds
  // the same content, without either being read.
  std::optional<FileIdentity> copied_from;
};

struct FolderState {
  // What stands at the bundle's name; none once a removal left no bundle.
  std::optional<BundleEntry> bundle;
  // What the backup holds.
  std::optional<BundleEntry> backup;
  std::optional<KeptOriginal> original;
  // The game's build when the state was written.
  std::optional<std::string> game_build;
  // Hashes already read, by device, inode, size and modification time: bundles are large,
  // and a file that nothing touched need never be read again.
  std::vector<FileIdentity> hashes;

  std::optional<std::string> known_hash(const FileIdentity& file) const;
  void remember(const FileIdentity& file);
};

struct LoadedState {
  // Empty when there is no state file, or it is damaged.
  std::optional<FolderState> state;
  // Why the file there cannot be used; empty when it can, or there is none.
  std::string damage;
};

// Reads the state beside `game_bundle`, with a limit on its size and nesting.
LoadedState read_folder_state(const std::filesystem::path& game_bundle);

// Replaces the state file whole (new name, flushed, renamed).
std::expected<void, Error> write_folder_state(const std::filesystem::path& game_bundle,
                                              const FolderState& state);

// Moves a damaged state file (whatever it is: a file, a folder, a FIFO) out of the way to
// `….torvane.damaged`, so the next write does not lose what it held.
void set_aside_damaged_state(const std::filesystem::path& game_bundle);

// The text of `state` as written to the file, and back.
std::string state_text(const FolderState& state);
std::expected<FolderState, Error> parse_state(std::string_view text, std::size_t max_depth);

// Whether `text` nests arrays and objects no deeper than `max_depth`, so that reading it
// (and writing it again) cannot exhaust the stack.
bool nesting_within(std::string_view text, std::size_t max_depth);

}  // namespace torvane::state
