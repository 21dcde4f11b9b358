// SPDX-License-Identifier: MIT
#include "core/installer/installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/catalogue/encrypted_urls.h"
#include "core/download/download.h"
#include "core/installer/folder_lock.h"
#include "core/state/change.h"
#include "core/state/presence.h"
#include "core/state/status.h"
#include "core/support/errors.h"
#include "core/support/files.h"
#include "core/support/log.h"
#include "core/support/unique_fd.h"

namespace torvane::installer {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view installer_beside_executable[] = {
    "../../../Collections", "../../Collections", "../Resources/Collections"};

fs::path game_bundle_in(const fs::path& install_directory) {
  return install_directory / catalogue::bundle_file_name;
}

// The temporaries that a killed copy may leave, for every file a command replaces.
void sweep_temporaries(const fs::path& install_directory) {
  const fs::path bundle(catalogue::bundle_file_name);
  const std::string kept = state::kept_original_of(bundle).string();
  const std::string own_state = state::state_file_of(bundle).string();
  const std::string_view swapped_files[] = {catalogue::bundle_file_name, backup_file_name, kept,
                                            own_state};
  remove_stale_temporaries(install_directory, swapped_files);
}

// Every bundle that is a collection: those of every store folder but Restore (the game's
// own), and the finished downloads of hosted collections.
std::vector<state::CollectionFile> collection_files() {
  std::vector<state::CollectionFile> files;
  std::error_code ec;
  for (const fs::path& store :
       catalogue::store_candidates(catalogue::executable_folder(), installer_beside_executable)) {
    for (const auto& entry : fs::directory_iterator(store, ec)) {
      const std::string name = entry.path().filename().string();
      const fs::path bundle = entry.path() / catalogue::bundle_file_name;
      if (name == catalogue::restore_collection || !is_regular_file_at(bundle)) continue;
      files.push_back({name, bundle});
    }
  }
  if (const auto cache = download::default_cache_folder()) {
    for (const auto& entry : fs::directory_iterator(*cache, ec)) {
      if (entry.path().extension() == ".bundle" && is_regular_file_at(entry.path())) {
        files.push_back({std::nullopt, entry.path()});
      }
    }
  }
  return files;
}

state::FolderChange folder_change(const fs::path& install_directory) {
  return state::FolderChange(game_bundle_in(install_directory), collection_files(),
                             state::FolderChange::Access::locked);
}

// A name from the bridge must name a folder directly inside the store, never the store
// itself or anything outside it.
bool names_a_store_folder(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Only a refusal for lack of permission stops the install; any other trouble with the
// probe is left for the copy itself to report. The probe is always a new file: whatever
// already stands at its name, a link to a file elsewhere included, is unlinked first and
// never opened, so no file outside the folder can be emptied through it.
bool write_probe_refused(const fs::path& install_directory) {
  const fs::path probe = install_directory / write_probe_name;
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(::open(probe.c_str(), flags, 0666));
  if (!fd.valid() && errno == EEXIST && ::unlink(probe.c_str()) == 0) {
    fd = UniqueFd(::open(probe.c_str(), flags, 0666));
  }
  if (!fd.valid()) return is_permission_error(std::error_code(errno, std::generic_category()));
  fd.close();
  ::unlink(probe.c_str());
  return false;
}

// Before the bundle in place is overwritten: the game's own bundle is kept, and the backup
// refreshed as a second name of the bundle in place (the game bundle is only ever replaced
// by a rename, never written in place). A failed backup only warns, unless it was to be the
// one copy of the game's own bundle. Answers whether a backup was linked.
std::expected<bool, Error> protect_bundle_in_place(const fs::path& install_directory,
                                                   state::FolderChange& change) {
  const auto plan = change.protect_game_bundle();
  if (!plan.refresh) return false;
  const auto linked =
      replace_with_link(game_bundle_in(install_directory), install_directory / backup_file_name);
  if (linked) {
    change.backup_made();
    return true;
  }
  if (plan.required) {
    return std::unexpected(Error(
        linked.error().kind,
        "Could not back up the game's bundle: " + linked.error().text + ". Nothing was changed."));
  }
  log_line("Warning: Could not create backup: " + linked.error().text);
  return false;
}

// After a failed step the game bundle stays in place, still sharing its file with the
// backup linked to it; another program writing the bundle in place would then change the
// backup too.
void separate_backup(const fs::path& install_directory) {
  const auto separated = make_sole_name(install_directory / backup_file_name);
  if (!separated) {
    log_line("Warning: Could not give the backup a file of its own: " + separated.error().text);
  }
}

std::expected<InstallResult, Error> copy_from_store(const std::string& collection_name,
                                                    const fs::path& source,
                                                    const fs::path& install_directory,
                                                    const StopToken& stop) {
  if (!is_regular_file_at(source)) {
    return std::unexpected("Bundle file not found in collection: " + collection_name);
  }
  const auto copied = replace_with_copy(source, game_bundle_in(install_directory), stop);
  if (!copied && stop.stop_requested()) return std::unexpected(cancelled_step_error());
  if (!copied) return prefixed_error("Error copying bundle file: ", copied);
  return InstallResult{true, "Successfully installed collection: " + collection_name,
                       collection_name};
}

struct RestoreSource {
  fs::path file;
  bool kept_original = false;
};

// The store's Restore collection when the store has one; else the game's own bundle kept
// beside it, when it fits the game's current build.
bool has_restore_collection(const std::expected<fs::path, Error>& store) {
  return store && path_exists(*store / catalogue::restore_collection);
}

std::expected<RestoreSource, Error> restore_source(const state::FolderChange& change) {
  const auto store = locate_collection_store();
  if (has_restore_collection(store)) {
    fs::path source = *store / catalogue::restore_collection / catalogue::bundle_file_name;
    if (!is_regular_file_at(source)) return std::unexpected("Restore bundle file not found");
    return RestoreSource{std::move(source)};
  }
  if (auto kept = change.usable_original()) return RestoreSource{std::move(*kept), true};
  if (!store) return std::unexpected(store.error());
  return std::unexpected("Restore collection not found");
}

std::expected<InstallResult, Error> download_from(std::string address,
                                                  const std::string& collection_name,
                                                  const fs::path& install_directory,
                                                  EventSink& events, const StopToken& stop) {
  const download::Source source{std::move(address),
                                catalogue::get_hosted_checksum(collection_name)};
  const auto downloaded = download::download_bundle(
      events, source, game_bundle_in(install_directory), download::Options(), stop);
  if (!downloaded) return std::unexpected(downloaded.error());
  if (downloaded->unconfirmed_copy_of) {
    return InstallResult{true, download::unconfirmed_copy_text(*downloaded->unconfirmed_copy_of),
                         collection_name};
  }
  return InstallResult{true, "Successfully downloaded and installed collection: " + collection_name,
                       collection_name};
}

// Removal when the bundle in place is a collection.
std::expected<std::string, Error> take_collection_out(const fs::path& install_directory,
                                                      state::FolderChange& change) {
  const fs::path game_bundle = game_bundle_in(install_directory);
  const fs::path backup = install_directory / backup_file_name;
  const bool has_backup = change.backup().kind != state::Held::Kind::nothing;
  if (has_backup && !change.backup_older_than_game()) {
    // A truncated or emptied backup put in place would break the game while reporting success.
    if (!change.backup_intact()) {
      return std::unexpected("The backup is damaged; use Restore Original instead");
    }
    const auto moved = move_over(backup, game_bundle);
    if (!moved) return prefixed_error("Error restoring backup: ", moved);
    change.backup_put_back();
    return "Successfully restored original bundle";
  }
  // An older build's bundle never goes back over a newer game: its own bundle kept for this
  // build does, or the collection simply goes and Steam's file check brings the game's back.
  if (has_backup) {
    if (const auto kept = change.usable_original()) {
      const auto copied = replace_with_copy(*kept, game_bundle);
      if (!copied) return prefixed_error("Error restoring backup: ", copied);
      change.restored(*kept, true);
      return "Successfully restored original bundle";
    }
  }
  std::error_code ec;
  fs::remove(game_bundle, ec);
  if (ec) return std::unexpected("Error removing bundle: " + os_error_text(ec));
  change.bundle_removed();
  return "Successfully removed installed bundle";
}

}  // namespace

std::expected<fs::path, Error> locate_collection_store(const std::optional<fs::path>& executable) {
  for (const fs::path& candidate :
       catalogue::store_candidates(executable, installer_beside_executable)) {
    if (path_exists(candidate)) return candidate;
  }
  return std::unexpected("Collections directory not found");
}

std::expected<fs::path, Error> find_collection_folder(const std::string& name) {
  const auto store = locate_collection_store();
  if (!store) return std::unexpected(store.error());
  if (path_exists(*store / name)) return *store / name;
  if (const auto added = catalogue::added_collections_store(*store);
      added && path_exists(*added / name)) {
    return *added / name;
  }
  return std::unexpected("Collection directory not found: " + name);
}

std::expected<InstallResult, Error> install_collection(std::string_view collection_name,
                                                       const fs::path& install_directory,
                                                       EventSink& events, StopToken stop) {
  if (auto game = state::require_game(game_bundle_in(install_directory)); !game)
    return std::unexpected(game.error());
  const std::string name(collection_name);
  if (!names_a_store_folder(name))
    return std::unexpected("Collection directory not found: " + name);

  const auto cancelled = [] { return std::unexpected(cancelled_step_error()); };
  if (stop.stop_requested()) return cancelled();
  // An install runs as a task, so it may wait a while for another one to finish.
  const auto lock =
      lock_game_folder(install_directory, install_busy_text, std::chrono::seconds(10), stop);
  if (!lock) return std::unexpected(lock.error());
  sweep_temporaries(install_directory);
  if (write_probe_refused(install_directory)) return std::unexpected("Permission denied");

  const auto collection_folder = find_collection_folder(name);
  if (!collection_folder) return std::unexpected(collection_folder.error());

  auto change = folder_change(install_directory);
  if (stop.stop_requested()) return cancelled();
  const auto linked = protect_bundle_in_place(install_directory, change);
  if (!linked) return std::unexpected(linked.error());
  if (stop.stop_requested()) {
    if (*linked) separate_backup(install_directory);
    return cancelled();
  }
  // A hosted address wins over a bundle in the store folder.
  std::expected<InstallResult, Error> outcome;
  std::optional<fs::path> source_file;
  state::Source source = state::Source::store;
  if (const auto address = catalogue::get_decrypted_url(name)) {
    log_line("Downloading bundle from: " + *address);
    source = state::Source::hosted;
    outcome = download_from(*address, name, install_directory, events, stop);
  } else {
    source_file = *collection_folder / catalogue::bundle_file_name;
    outcome = copy_from_store(name, *source_file, install_directory, stop);
  }
  if (!outcome) {
    if (*linked) separate_backup(install_directory);
    return outcome;
  }
  change.installed(name, source, source_file);
  return outcome;
}

std::expected<std::string, Error> remove_installed_collection(const fs::path& install_directory) {
  if (auto game = state::require_game(game_bundle_in(install_directory)); !game)
    return std::unexpected(game.error());
  const auto lock = lock_game_folder(install_directory, change_busy_text);
  if (!lock) return std::unexpected(lock.error());
  sweep_temporaries(install_directory);

  auto change = folder_change(install_directory);
  switch (change.in_place().kind) {
    case state::Held::Kind::game:
      return std::string(no_collection_text);
    case state::Held::Kind::collection:
      return take_collection_out(install_directory, change);
    case state::Held::Kind::nothing:
      break;
  }
  // No bundle at all: whatever the backup holds is better than nothing, unless it is the
  // game's bundle of an older build.
  if (change.backup().kind == state::Held::Kind::nothing || change.backup_older_than_game()) {
    return "No bundle file found to remove";
  }
  const auto moved =
      move_over(install_directory / backup_file_name, game_bundle_in(install_directory));
  if (!moved) return prefixed_error("Error restoring backup: ", moved);
  change.backup_put_back();
  return "Successfully restored original bundle";
}

std::expected<std::string, Error> restore_original(const fs::path& install_directory) {
  if (auto game = state::require_game(game_bundle_in(install_directory)); !game)
    return std::unexpected(game.error());
  const auto lock = lock_game_folder(install_directory, change_busy_text);
  if (!lock) return std::unexpected(lock.error());
  sweep_temporaries(install_directory);

  auto change = folder_change(install_directory);
  // The game's own bundle in place is the newest there is: Steam put it there for the build
  // the game runs, and no kept copy is known to be as new. Only a Restore collection, which
  // the store's owner put there on purpose, replaces it.
  if (!has_restore_collection(locate_collection_store()) &&
      change.in_place().kind == state::Held::Kind::game && change.in_place().file) {
    change.game_bundle_confirmed();
    return std::string(games_bundle_in_place_text);
  }
  const auto source = restore_source(change);
  if (!source) return std::unexpected(source.error());

  const auto linked = protect_bundle_in_place(install_directory, change);
  if (!linked) return std::unexpected(linked.error());
  const auto copied = replace_with_copy(source->file, game_bundle_in(install_directory));
  if (!copied) {
    if (*linked) separate_backup(install_directory);
    return prefixed_error("Error copying restore bundle: ", copied);
  }
  change.restored(source->file, source->kept_original);
  return "Successfully restored original bundle";
}

std::expected<void, Error> refuse_games_own_bundle(const fs::path& install_directory,
                                                   const fs::path& bundle) {
  // The bundle asked about is no collection yet, though it may lie in the downloads cache.
  auto collections = collection_files();
  if (const auto asked = state::identify(bundle)) {
    std::erase_if(collections, [&](const state::CollectionFile& collection) {
      const auto other = state::identify(collection.file);
      return other && state::unchanged(*other, *asked);
    });
  }
  state::FolderChange folder(game_bundle_in(install_directory), std::move(collections),
                             state::FolderChange::Access::read_only);
  if (folder.holds_games_own(bundle)) return std::unexpected(std::string(games_own_bundle_text));
  return {};
}

state::InstallStatus get_install_status(const fs::path& install_directory) {
  return state::get_install_status(game_bundle_in(install_directory), collection_files());
}

}  // namespace torvane::installer
