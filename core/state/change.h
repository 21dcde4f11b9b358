// SPDX-License-Identifier: MIT
// One install, removal or restore as the install record sees it: what stands in the game
// folder before the change, the game's own bundle kept beside it, and the record written
// after every step that changed a file, so that the record never describes files that are
// gone, also when a later step fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/state/record.h"

namespace torvane::state {

// Beside the game bundle: the game's own bundle, kept once per game build.
std::filesystem::path kept_original_of(const std::filesystem::path& game_bundle);

class FolderChange {
 public:
  // Reads the folder's record (a damaged one is reported and started afresh), the game's
  // build and what the bundle in place is.
  explicit FolderChange(std::filesystem::path game_bundle);

  // A bundle is in place and it is not one Torvane installed: no record knows it, it
  // changed since, or the record marks it as the game's own.
  bool game_own_in_place() const;

  // Before an install replaces the game's own bundle: copies it to the kept original when
  // this build has none yet. Answers whether a copy of the bundle in place is kept.
  bool keep_original();

  // The backup now holds the bundle that was in place.
  void backup_made(const std::filesystem::path& backup);

  // False only when the record knows what the backup holds and the backup holds something
  // else.
  bool backup_intact(const std::filesystem::path& backup) const;

  // The kept original, when it is intact and was taken from the game's current build (or
  // neither build is known): an older build's bundle never goes into a newer game.
  std::optional<std::filesystem::path> usable_original() const;

  void installed(const std::string& collection, Source source);
  void backup_put_back();
  void bundle_removed();
  void restored(bool from_kept_original);

 private:
  void save();

  std::filesystem::path game_bundle_;
  std::filesystem::path folder_;
  InstallRecord record_;
  std::optional<std::string> game_build_;
  // What is in place now, as far as the record or the metadata tell.
  std::optional<BundleEntry> in_place_;
};

}  // namespace torvane::state
