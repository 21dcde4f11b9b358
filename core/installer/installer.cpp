// SPDX-License-Identifier: MIT
#include "core/installer/installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/catalogue/encrypted_urls.h"
#include "core/download/download.h"
#include "core/installer/folder_lock.h"
#include "core/location/game_folder.h"
#include "core/state/change.h"
#include "core/support/errors.h"
#include "core/support/files.h"
#include "core/support/folders.h"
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
  const std::string kept = state::kept_original_of(catalogue::bundle_file_name).string();
  const std::string_view swapped_files[] = {catalogue::bundle_file_name, backup_file_name, kept};
  remove_stale_temporaries(install_directory, swapped_files);
}

// A name from the bridge must name a folder directly inside the store, never the store
// itself or anything outside it.
bool names_a_store_folder(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::expected<void, std::string> prepare_install_directory(const fs::path& install_directory) {
  const std::error_code ec = create_folders(install_directory);
  if (!ec) return {};
  if (is_permission_error(ec)) return std::unexpected("Permission denied");
  return std::unexpected("Error creating install directory: " + os_error_text(ec));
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

// The game bundle is only ever replaced by a rename, never written in place, so the
// backup can be a second name of the bundle in place.
std::expected<void, std::string> refresh_backup(const fs::path& install_directory,
                                                state::FolderChange& change) {
  const fs::path game_bundle = game_bundle_in(install_directory);
  if (!path_exists(game_bundle)) return {};
  const fs::path backup = install_directory / backup_file_name;
  auto linked = replace_with_link(game_bundle, backup);
  if (linked) change.backup_made(backup);
  return linked;
}

// A failed backup only warns: the user asked for the install, not for the backup. Unless
// the bundle in place is the game's own and no kept copy of it exists either: replacing it
// then would lose the one file no store can give back.
std::expected<void, std::string> protect_bundle_in_place(const fs::path& install_directory,
                                                         state::FolderChange& change) {
  const bool kept = change.keep_original();
  const auto backed_up = refresh_backup(install_directory, change);
  if (backed_up) return {};
  if (change.game_own_in_place() && !kept) {
    return std::unexpected("Could not back up the game's bundle: " + backed_up.error() +
                           ". Nothing was changed.");
  }
  log_line("Warning: Could not create backup: " + backed_up.error());
  return {};
}

// After a failed install the game bundle stays in place, still sharing its file with the
// backup; another program writing the bundle in place would then change the backup too.
void separate_backup(const fs::path& install_directory) {
  const auto separated = make_sole_name(install_directory / backup_file_name);
  if (!separated) log_line("Warning: Could not create backup: " + separated.error());
}

std::expected<InstallResult, std::string> recorded(
    std::expected<InstallResult, std::string> outcome, state::FolderChange& change,
    state::Source source) {
  if (outcome && outcome->installed_collection) {
    change.installed(*outcome->installed_collection, source);
  }
  return outcome;
}

template <typename T>
std::expected<T, std::string> keeping_backup_apart(std::expected<T, std::string> outcome,
                                                   const fs::path& install_directory) {
  if (!outcome) separate_backup(install_directory);
  return outcome;
}

std::expected<InstallResult, std::string> copy_from_store(const std::string& collection_name,
                                                          const fs::path& collection_folder,
                                                          const fs::path& install_directory,
                                                          const std::stop_token& stop) {
  const fs::path source = collection_folder / catalogue::bundle_file_name;
  if (!is_regular_file_at(source)) {
    return std::unexpected("Bundle file not found in collection: " + collection_name);
  }
  const auto copied = replace_with_copy(source, game_bundle_in(install_directory), stop);
  if (!copied && stop.stop_requested())
    return std::unexpected(std::string(download::cancelled_text));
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
std::expected<RestoreSource, std::string> restore_source(const state::FolderChange& change) {
  const auto store = locate_collection_store();
  if (store && path_exists(*store / catalogue::restore_collection)) {
    fs::path source = *store / catalogue::restore_collection / catalogue::bundle_file_name;
    if (!is_regular_file_at(source)) return std::unexpected("Restore bundle file not found");
    return RestoreSource{std::move(source)};
  }
  if (auto kept = change.usable_original()) return RestoreSource{std::move(*kept), true};
  if (!store) return std::unexpected(store.error());
  return std::unexpected("Restore collection not found");
}

std::expected<InstallResult, std::string> download_from(std::string address,
                                                        const std::string& collection_name,
                                                        const fs::path& install_directory,
                                                        EventSink& events,
                                                        const std::stop_token& stop) {
  const download::Source source{std::move(address),
                                catalogue::get_hosted_checksum(collection_name)};
  const auto downloaded =
      download::download_bundle(events, source, game_bundle_in(install_directory), {}, stop);
  if (!downloaded) return std::unexpected(downloaded.error().text);
  return InstallResult{true, "Successfully downloaded and installed collection: " + collection_name,
                       collection_name};
}

}  // namespace

std::expected<fs::path, std::string> locate_collection_store(
    const std::optional<fs::path>& executable) {
  for (const fs::path& candidate :
       catalogue::store_candidates(executable, installer_beside_executable)) {
    if (path_exists(candidate)) return candidate;
  }
  return std::unexpected("Collections directory not found");
}

std::expected<InstallResult, std::string> install_collection(std::string_view collection_name,
                                                             const fs::path& install_directory,
                                                             EventSink& events,
                                                             std::stop_token stop) {
  if (auto game = location::require_game_folder(install_directory); !game)
    return std::unexpected(game.error());
  const std::string name(collection_name);
  if (!names_a_store_folder(name))
    return std::unexpected("Collection directory not found: " + name);

  const auto lock = lock_game_folder(install_directory);
  if (!lock) return std::unexpected(lock.error());
  if (auto prepared = prepare_install_directory(install_directory); !prepared) {
    return std::unexpected(prepared.error());
  }
  sweep_temporaries(install_directory);
  if (write_probe_refused(install_directory)) return std::unexpected("Permission denied");

  const auto store = locate_collection_store();
  if (!store) return std::unexpected(store.error());
  const fs::path collection_folder = *store / name;
  if (!path_exists(collection_folder)) {
    return std::unexpected("Collection directory not found: " + name);
  }

  state::FolderChange change(game_bundle_in(install_directory));
  if (auto protected_ = protect_bundle_in_place(install_directory, change); !protected_) {
    return std::unexpected(protected_.error());
  }
  if (stop.stop_requested()) return std::unexpected(std::string(download::cancelled_text));
  // A hosted address wins over a bundle in the store folder.
  if (const auto address = catalogue::get_decrypted_url(name)) {
    log_line("Downloading bundle from: " + *address);
    return recorded(
        keeping_backup_apart(download_from(*address, name, install_directory, events, stop),
                             install_directory),
        change, state::Source::hosted);
  }
  return recorded(
      keeping_backup_apart(copy_from_store(name, collection_folder, install_directory, stop),
                           install_directory),
      change, state::Source::store);
}

std::expected<std::string, std::string> remove_installed_collection(
    const fs::path& install_directory) {
  if (auto game = location::require_game_folder(install_directory); !game)
    return std::unexpected(game.error());
  const auto lock = lock_game_folder(install_directory);
  if (!lock) return std::unexpected(lock.error());
  if (!path_exists(install_directory)) return "Install directory does not exist";
  sweep_temporaries(install_directory);

  const fs::path game_bundle = game_bundle_in(install_directory);
  const fs::path backup = install_directory / backup_file_name;
  state::FolderChange change(game_bundle);
  if (path_exists(backup)) {
    // A truncated or emptied backup put in place would break the game while reporting success.
    if (!change.backup_intact(backup)) {
      return std::unexpected("The backup is damaged; use Restore Original instead");
    }
    const auto moved = move_over(backup, game_bundle);
    if (!moved) return prefixed_error("Error restoring backup: ", moved);
    change.backup_put_back();
    return "Successfully restored original bundle";
  }
  if (path_exists(game_bundle)) {
    std::error_code ec;
    fs::remove(game_bundle, ec);
    if (ec) return std::unexpected("Error removing bundle: " + os_error_text(ec));
    change.bundle_removed();
    return "Successfully removed installed bundle";
  }
  change.bundle_removed();
  return "No bundle file found to remove";
}

std::expected<std::string, std::string> restore_original(const fs::path& install_directory) {
  if (auto game = location::require_game_folder(install_directory); !game)
    return std::unexpected(game.error());
  const auto lock = lock_game_folder(install_directory);
  if (!lock) return std::unexpected(lock.error());
  if (const std::error_code ec = create_folders(install_directory)) {
    return std::unexpected("Error creating install directory: " + os_error_text(ec));
  }
  sweep_temporaries(install_directory);

  state::FolderChange change(game_bundle_in(install_directory));
  const auto source = restore_source(change);
  if (!source) return std::unexpected(source.error());

  if (const auto backed_up = refresh_backup(install_directory, change); !backed_up) {
    log_line("Warning: Could not create backup: " + backed_up.error());
  }
  const auto copied = replace_with_copy(source->file, game_bundle_in(install_directory));
  if (!copied) {
    separate_backup(install_directory);
    return prefixed_error("Error copying restore bundle: ", copied);
  }
  change.restored(source->kept_original);
  return "Successfully restored original bundle";
}

}  // namespace torvane::installer
