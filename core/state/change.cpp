// SPDX-License-Identifier: MIT
#include "core/state/change.h"

#include <algorithm>

#include "core/state/build_id.h"
#include "core/state/record.h"
#include "core/support/files.h"
#include "core/support/log.h"

namespace torvane::state {
namespace fs = std::filesystem;
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view without_leading_zeros(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

Held nothing_at(const fs::path& path) {
  Held held;
  held.path = path;
  return held;
}

BundleEntry entry_of(const Held& held) {
  return BundleEntry{held.collection, held.source, held.build, held.file.value_or(FileIdentity{})};
}

}  // namespace

bool is_newer_build(const std::optional<std::string>& later,
                    const std::optional<std::string>& earlier) {
  if (!later || !earlier || *later == *earlier) return false;
  if (!all_digits(*later) || !all_digits(*earlier)) return true;
  const auto a = without_leading_zeros(*later);
  const auto b = without_leading_zeros(*earlier);
  return a.size() != b.size() ? a.size() > b.size() : a > b;
}

FolderChange::FolderChange(fs::path game_bundle, std::vector<CollectionFile> collections,
                           Access access)
    : game_bundle_(std::move(game_bundle)), collections_(std::move(collections)), access_(access) {
  const fs::path folder = game_bundle_.parent_path();
  bool seeded = false;
  if (auto loaded = read_folder_state(game_bundle_); !loaded.damage.empty()) {
    // The folder is then unknown: its files are told apart by content alone.
    if (access_ == Access::locked) {
      log_line("Warning: The game folder's state could not be read (" + loaded.damage +
               "); it is set aside");
      set_aside_damaged_state(game_bundle_);
    }
  } else if (loaded.state) {
    state_ = std::move(*loaded.state);
  } else if (auto legacy = legacy_state_of(folder)) {
    state_ = std::move(*legacy);
    seeded = true;
  }
  game_build_ = game_build_id(folder);
  adopt_current_build();

  // The kept original first: a file with its bytes is the game's own, whatever else matches.
  original_ = classify(kept_original_of(game_bundle_), original_entry());
  in_place_ = classify(game_bundle_, state_.bundle);
  backup_ = classify(backup_of(game_bundle_), state_.backup);
  // An earlier version's record gives this folder its start once; from now on the folder's
  // own state is the one read.
  if (seeded) save();
  if (access_ == Access::locked) meet_game_bundle_in_place();
}

// A kept original of unknown build may be older than the game's own bundle in place, which
// Steam put there for the build the game runs: the bundle in place takes its place.
void FolderChange::meet_game_bundle_in_place() {
  if (in_place_.kind != Held::Kind::game || !in_place_.file) return;
  if (original_.kind != Held::Kind::game || !original_.file || original_.build) return;
  keep_as_original(in_place_);
}

// Steam rewrites the bundle on an update only when the new build changed it: a collection
// that is still untouched after the build id changed means the game's own bundle is the
// same in the new build, so the kept original and a kept backup belong to it too.
void FolderChange::adopt_current_build() {
  if (!game_build_ || !state_.game_build || *game_build_ == *state_.game_build) return;
  if (!state_.bundle || !state_.bundle->collection) return;
  const auto now = identify(game_bundle_);
  if (!now || !unchanged(*now, state_.bundle->file)) return;
  state_.bundle->build = game_build_;
  if (state_.original) state_.original->build = game_build_;
  if (state_.backup && !state_.backup->collection) state_.backup->build = game_build_;
  state_.game_build = game_build_;
}

std::optional<BundleEntry> FolderChange::original_entry() const {
  if (!state_.original) return std::nullopt;
  return BundleEntry{std::nullopt, Source::game, state_.original->build, state_.original->file};
}

std::optional<std::string> FolderChange::hash_of(const fs::path& file, FileIdentity& identity) {
  if (!identity.hash) identity.hash = state_.known_hash(identity);
  if (identity.hash) return identity.hash;
  const auto hash = content_hash(file);
  if (!hash) return std::nullopt;
  identity.hash = *hash;
  state_.remember(identity);
  return identity.hash;
}

Held FolderChange::classify(const fs::path& file, const std::optional<BundleEntry>& recorded) {
  Held held = nothing_at(file);
  held.file = identify(file);
  if (!held.file) {
    // Something that is no regular file (a folder, a FIFO) is nobody's bundle, but it is
    // not nothing either: a removal must not take it for a collection.
    if (path_exists(file)) held.kind = Held::Kind::game;
    return held;
  }
  if (recorded && unchanged(*held.file, recorded->file)) {
    held.kind = recorded->collection ? Held::Kind::collection : Held::Kind::game;
    held.collection = recorded->collection;
    held.source = recorded->source;
    held.build = recorded->build;
    held.file->hash = recorded->file.hash ? recorded->file.hash : state_.known_hash(*held.file);
    held.recorded = true;
    return held;
  }
  // What the state knows as the game's own stays so, even when a collection of the stores
  // holds the same bytes (one added from the game's own bundle).
  if (recorded && !recorded->collection && recorded->file.hash &&
      recorded->file.size == held.file->size && hash_of(file, *held.file) == recorded->file.hash) {
    held.kind = Held::Kind::game;
    held.build = recorded->build;
    return held;
  }
  if (same_as_kept_original(held)) {
    held.kind = Held::Kind::game;
    held.build = original_.build;
    return held;
  }
  for (const auto& candidate : collections_) {
    auto other = identify(candidate.file);
    if (!other || other->size != held.file->size) continue;
    if (!unchanged(*held.file, *other) && !equal_files(file, *held.file, candidate.file, *other))
      continue;
    held.kind = Held::Kind::collection;
    held.collection = candidate.name;
    held.source = candidate.name ? Source::store : Source::hosted;
    return held;
  }
  // A collection the state names whose file was touched, or whose store is gone.
  if (recorded && recorded->collection && recorded->file.hash &&
      recorded->file.size == held.file->size && hash_of(file, *held.file) == recorded->file.hash) {
    held.kind = Held::Kind::collection;
    held.collection = recorded->collection;
    held.source = recorded->source;
    held.build = recorded->build;
    return held;
  }
  held.kind = Held::Kind::game;
  // A game's own bundle that nobody recorded is what Steam put there for this build.
  if (file == game_bundle_) held.build = game_build_;
  return held;
}

bool FolderChange::same_as_kept_original(Held& held) {
  const bool known = state_.original && original_.kind == Held::Kind::game && original_.file;
  return known && held.path != original_.path && same_content(held, original_);
}

bool FolderChange::equal_files(const fs::path& a, FileIdentity& a_file, const fs::path& b,
                               FileIdentity& b_file) {
  if (!a_file.hash) a_file.hash = state_.known_hash(a_file);
  if (!b_file.hash) b_file.hash = state_.known_hash(b_file);
  if (a_file.hash && b_file.hash) return a_file.hash == b_file.hash;
  const auto equal = same_bytes(a, b);
  return equal && *equal;
}

bool FolderChange::same_content(Held& a, Held& b) {
  if (!a.file || !b.file || a.file->size != b.file->size) return false;
  if (unchanged(*a.file, *b.file)) return true;
  if (&b == &original_ && b.recorded && state_.original->copied_from &&
      unchanged(*a.file, *state_.original->copied_from)) {
    return true;
  }
  const auto first = hash_of(a.path, *a.file);
  return first && first == hash_of(b.path, *b.file);
}

bool FolderChange::keep_as_original(Held& own) {
  const bool kept_already = original_.kind == Held::Kind::game && original_.file;
  if (kept_already && same_content(own, original_)) {
    // The build changed but the game's bundle did not: the kept one is the new build's too.
    if (&own == &in_place_ && own.build && original_.build != own.build) {
      original_.build = own.build;
      state_.original->build = own.build;
      save();
    }
    return true;
  }
  // A kept original is replaced only by the bundle in place of a newer build, where the state
  // says which build the kept one belongs to, or of any build, where it does not.
  const bool newer =
      !original_.build || (original_.recorded && is_newer_build(own.build, original_.build));
  if (kept_already && !(&own == &in_place_ && newer)) return false;
  const fs::path kept = kept_original_of(game_bundle_);
  if (const auto copied = replace_with_copy(own.path, kept); !copied) {
    log_line("Warning: Could not keep the game's bundle: " + copied.error().text);
    return false;
  }
  auto identity = identify(kept);
  if (!identity) return false;
  identity->hash = own.file ? state_.known_hash(*own.file) : std::nullopt;
  state_.remember(*identity);
  state_.original = KeptOriginal{own.build, *identity, own.file};
  original_ = Held{Held::Kind::game, kept, std::nullopt, Source::game, own.build, identity, true};
  save();
  return true;
}

FolderChange::BackupPlan FolderChange::protect_game_bundle() {
  BackupPlan plan;
  plan.refresh = in_place_.kind != Held::Kind::nothing;
  if (in_place_.kind == Held::Kind::game && in_place_.file) {
    plan.required = !keep_as_original(in_place_);
  } else if (in_place_.kind == Held::Kind::collection && backup_.kind == Held::Kind::game &&
             backup_.file) {
    // A collection in place is no loss; the backup may be the game's only copy.
    plan.refresh = keep_as_original(backup_);
  }
  return plan;
}

void FolderChange::backup_made() {
  const fs::path backup = backup_of(game_bundle_);
  auto identity = identify(backup);
  backup_ = in_place_;
  backup_.path = backup;
  if (identity) {
    identity->hash = in_place_.file ? state_.known_hash(*in_place_.file) : std::nullopt;
    backup_.file = identity;
    state_.backup = entry_of(backup_);
  } else {
    backup_ = nothing_at(backup);
    state_.backup.reset();
  }
  save();
}

bool FolderChange::backup_intact() {
  if (!state_.backup || !backup_.file) return true;
  if (unchanged(*backup_.file, state_.backup->file)) return true;
  if (backup_.file->size != state_.backup->file.size) return false;
  if (state_.backup->file.hash) {
    return hash_of(backup_.path, *backup_.file) == state_.backup->file.hash;
  }
  // No hash was ever needed for it; the kept original copied from that very file still
  // holds its content.
  const auto& original = state_.original;
  if (original && original->copied_from && original_.recorded &&
      unchanged(*original->copied_from, state_.backup->file)) {
    return same_content(backup_, original_);
  }
  return true;
}

bool FolderChange::backup_older_than_game() const {
  return backup_.kind == Held::Kind::game && is_newer_build(game_build_, backup_.build);
}

std::optional<fs::path> FolderChange::usable_original() const {
  if (original_.kind != Held::Kind::game || !original_.file) return std::nullopt;
  if (original_.build && game_build_ && original_.build != game_build_) return std::nullopt;
  if (!original_.build && in_place_.kind == Held::Kind::game) return std::nullopt;
  return original_.path;
}

bool FolderChange::holds_games_own(const fs::path& file) {
  Held candidate = nothing_at(file);
  candidate.file = identify(file);
  if (!candidate.file) return false;
  for (Held* own : {&in_place_, &original_}) {
    if (own->kind == Held::Kind::game && same_content(candidate, *own)) return true;
  }
  return false;
}

void FolderChange::game_bundle_confirmed() {
  state_.bundle = entry_of(in_place_);
  save();
}

void FolderChange::installed(const std::string& collection, Source source,
                             const std::optional<fs::path>& source_file) {
  in_place_ = Held{Held::Kind::collection, game_bundle_, collection, source, game_build_,
                   identify(game_bundle_), true};
  if (!in_place_.file) {
    in_place_.kind = Held::Kind::nothing;
    state_.bundle.reset();
  } else {
    // The copy holds the source's bytes: a hash known for the source is the copy's, so the
    // copy is never read back.
    if (source_file) {
      if (const auto from = identify(*source_file)) in_place_.file->hash = state_.known_hash(*from);
    }
    state_.remember(*in_place_.file);
    state_.bundle = entry_of(in_place_);
  }
  save();
}

void FolderChange::backup_put_back() {
  in_place_ = backup_;
  in_place_.path = game_bundle_;
  if (auto identity = identify(game_bundle_)) {
    identity->hash = backup_.file ? backup_.file->hash : std::nullopt;
    in_place_.file = identity;
    state_.bundle = entry_of(in_place_);
  } else {
    in_place_ = nothing_at(game_bundle_);
    state_.bundle.reset();
  }
  backup_ = nothing_at(backup_of(game_bundle_));
  state_.backup.reset();
  save();
}

void FolderChange::bundle_removed() {
  in_place_ = nothing_at(game_bundle_);
  state_.bundle.reset();
  save();
}

void FolderChange::restored(const fs::path& source_file, bool from_kept_original) {
  auto identity = identify(game_bundle_);
  if (!identity) {
    bundle_removed();
    return;
  }
  if (from_kept_original && original_.file) {
    identity->hash = state_.known_hash(*original_.file);
  } else if (const auto from = identify(source_file)) {
    identity->hash = state_.known_hash(*from);
  }
  state_.remember(*identity);
  const auto build = from_kept_original ? original_.build : game_build_;
  in_place_ =
      Held{Held::Kind::game, game_bundle_, std::nullopt, Source::game, build, identity, true};
  state_.bundle = entry_of(in_place_);
  save();
}

void FolderChange::save() {
  if (access_ != Access::locked) return;
  state_.game_build = game_build_;
  if (const auto saved = write_folder_state(game_bundle_, state_); !saved) {
    log_line("Warning: Could not save the game folder's state: " + saved.error().text);
  }
}

}  // namespace torvane::state
