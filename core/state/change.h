// SPDX-License-Identifier: MIT
// What a game folder holds, told from its files: which of the bundle in place, the backup
// and the kept original is the game's own bundle and which is a collection. The folder's
// state names the files Torvane wrote; a file it does not know (or no longer knows) is
// recognised by content: a collection is a file that matches a bundle of the stores or the
// downloads cache (size first, then hash), and the game's own bundle is one that matches
// none. An install, removal or restore asks this class before it overwrites anything and
// tells it every file it changed, so the state is written after each step.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_file.h"

namespace torvane::state {

// A bundle file that is a collection: from a store folder (named) or the downloads cache.
struct CollectionFile {
  std::optional<std::string> name;
  std::filesystem::path file;
};

// What one file of the game folder holds.
struct Held {
  enum class Kind { nothing, collection, game };
  Kind kind = Kind::nothing;
  std::filesystem::path path;
  // The collection's name, where the state or the store tells it.
  std::optional<std::string> collection;
  Source source = Source::game;
  // The game's own bundle: the build it belongs to. A collection: the build it was put over.
  std::optional<std::string> build;
  // The file's metadata, with its hash where one is known.
  std::optional<FileIdentity> file;
  // The state names this very file, untouched since.
  bool recorded = false;
};

// Whether build `later` is known to be newer than build `earlier`: both known and
// different; Steam's build ids are numbers, which then also have to grow.
bool is_newer_build(const std::optional<std::string>& later,
                    const std::optional<std::string>& earlier);

class FolderChange {
 public:
  enum class Access {
    // get_install_status: reads and hashes, writes nothing.
    read_only,
    // A command that holds the folder's lock: sets a damaged state aside and writes the state.
    locked,
  };

  FolderChange(std::filesystem::path game_bundle, std::vector<CollectionFile> collections,
               Access access);

  const Held& in_place() const { return in_place_; }
  const Held& backup() const { return backup_; }
  const Held& original() const { return original_; }
  const FolderState& state() const { return state_; }
  const std::optional<std::string>& game_build() const { return game_build_; }

  // Before the bundle in place is overwritten: the game's own bundle, wherever it stands
  // (in place or as the backup), is kept as the original unless an intact copy of it is
  // kept already. Answers what the backup step may do.
  struct BackupPlan {
    // Replace the backup with the bundle in place.
    bool refresh = false;
    // The backup is the only copy of the game's own bundle: without it, stop.
    bool required = false;
  };
  BackupPlan protect_game_bundle();

  // The backup is now a second name (or copy) of the bundle in place.
  void backup_made();

  // False when the state knows what the backup holds and it holds something else.
  bool backup_intact();

  // The backup is the game's own bundle of a build older than the game's.
  bool backup_older_than_game() const;

  // The kept original, when it is the game's own and belongs to the game's build (or the
  // build of either is not known).
  std::optional<std::filesystem::path> usable_original() const;

  void installed(const std::string& collection, Source source,
                 const std::optional<std::filesystem::path>& source_file);
  void backup_put_back();
  void bundle_removed();
  void restored(const std::filesystem::path& source_file, bool from_kept_original);

 private:
  Held classify(const std::filesystem::path& file, const std::optional<BundleEntry>& recorded);
  std::optional<std::string> hash_of(const std::filesystem::path& file, FileIdentity& identity);
  bool same_content(Held& a, Held& b);
  // Two files of one size: by their hashes where both are known, else by their bytes, which
  // tells a game's bundle from a collection without reading either whole.
  bool equal_files(const std::filesystem::path& a, FileIdentity& a_file,
                   const std::filesystem::path& b, FileIdentity& b_file);
  bool keep_as_original(Held& own);
  std::optional<BundleEntry> original_entry() const;
  void adopt_current_build();
  void save();

  std::filesystem::path game_bundle_;
  std::vector<CollectionFile> collections_;
  Access access_;
  FolderState state_;
  std::optional<std::string> game_build_;
  Held in_place_, backup_, original_;
};

}  // namespace torvane::state
