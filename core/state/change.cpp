// SPDX-License-Identifier: MIT
#include "core/state/change.h"

#include "core/state/build_id.h"
#include "core/support/files.h"
#include "core/support/log.h"

namespace torvane::state {
namespace fs = std::filesystem;
namespace {

// The file's metadata now, with a hash carried over from what the record knew of it.
std::optional<FileIdentity> identify_with_hash(const fs::path& file,
                                               const std::optional<std::string>& hash) {
  auto identity = identify(file);
  if (identity) identity->hash = hash;
  return identity;
}

}  // namespace

fs::path kept_original_of(const fs::path& game_bundle) {
  fs::path kept = game_bundle;
  kept += ".original";
  return kept;
}

FolderChange::FolderChange(fs::path game_bundle)
    : game_bundle_(std::move(game_bundle)), folder_(game_bundle_.parent_path()) {
  if (auto loaded = load_install_record(folder_); !loaded) {
    log_line("Warning: Could not read the install record: " + loaded.error());
  } else if (*loaded) {
    record_ = std::move(**loaded);
  }
  game_build_ = game_build_id(folder_);

  const auto identity = identify(game_bundle_);
  if (!identity) return;
  if (record_.bundle && holds(game_bundle_, record_.bundle->file)) {
    in_place_ = record_.bundle;
    in_place_->file = *identity;
    in_place_->file.hash = record_.bundle->file.hash;
  } else {
    in_place_ = BundleEntry{std::nullopt, Source::game, *identity};
  }
}

bool FolderChange::game_own_in_place() const {
  return in_place_ && !in_place_->collection;
}

bool FolderChange::keep_original() {
  if (!game_own_in_place()) return false;
  if (!in_place_->file.hash) {
    const auto hash = content_hash(game_bundle_);
    if (!hash) {
      log_line("Warning: Could not keep the game's bundle: " + hash.error());
      return false;
    }
    in_place_->file.hash = *hash;
  }
  const fs::path kept = kept_original_of(game_bundle_);
  const auto& original = record_.original;
  const bool newer_build = game_build_ && original && original->build != game_build_;
  if (original && !newer_build && holds(kept, original->file)) {
    return original->file.hash == in_place_->file.hash;
  }
  if (const auto copied = replace_with_copy(game_bundle_, kept); !copied) {
    log_line("Warning: Could not keep the game's bundle: " + copied.error());
    return false;
  }
  record_.original = KeptOriginal{game_build_, *identify_with_hash(kept, in_place_->file.hash)};
  save();
  return true;
}

void FolderChange::backup_made(const fs::path& backup) {
  if (!in_place_) return;
  record_.backup = *in_place_;
  if (auto identity = identify_with_hash(backup, in_place_->file.hash)) {
    record_.backup->file = *identity;
  } else {
    record_.backup.reset();
  }
  save();
}

bool FolderChange::backup_intact(const fs::path& backup) const {
  if (!record_.backup || !record_.backup->file.hash) return true;
  return holds(backup, record_.backup->file);
}

std::optional<fs::path> FolderChange::usable_original() const {
  const auto& original = record_.original;
  const fs::path kept = kept_original_of(game_bundle_);
  if (!original || original->build != game_build_ || !holds(kept, original->file)) {
    return std::nullopt;
  }
  return kept;
}

void FolderChange::installed(const std::string& collection, Source source) {
  auto identity = identify(game_bundle_);
  if (!identity) return;
  if (auto hash = content_hash(game_bundle_)) identity->hash = std::move(*hash);
  in_place_ = BundleEntry{collection, source, *identity};
  save();
}

void FolderChange::backup_put_back() {
  const std::optional<std::string> hash = record_.backup ? record_.backup->file.hash : std::nullopt;
  auto identity = identify_with_hash(game_bundle_, hash);
  in_place_.reset();
  if (identity) {
    in_place_ = record_.backup.value_or(BundleEntry{});
    in_place_->file = *identity;
  }
  record_.backup.reset();
  save();
}

void FolderChange::bundle_removed() {
  in_place_.reset();
  save();
}

void FolderChange::restored(bool from_kept_original) {
  const std::optional<std::string> hash =
      from_kept_original && record_.original ? record_.original->file.hash : std::nullopt;
  const auto identity = identify_with_hash(game_bundle_, hash);
  in_place_.reset();
  if (identity) in_place_ = BundleEntry{std::nullopt, Source::game, *identity};
  save();
}

void FolderChange::save() {
  record_.bundle = in_place_;
  record_.game_build = game_build_;
  if (const auto saved = save_install_record(folder_, record_); !saved) {
    log_line("Warning: Could not save the install record: " + saved.error());
  }
}

}  // namespace torvane::state
