#include "core/installer/installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/catalogue/encrypted_urls.h"
#include "core/download/download.h"
#include "core/installer/folder_lock.h"
#include "core/support/errors.h"
#include "core/support/files.h"
#include "core/support/folders.h"
#include "core/support/log.h"

namespace torvane::installer {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view installer_beside_executable[] = {
    "../../../Collections", "../../Collections", "../Resources/Collections"};

constexpr std::string_view swapped_files[] = {catalogue::bundle_file_name, backup_file_name};

fs::path game_bundle_in(const fs::path& install_directory) {
  return install_directory / catalogue::bundle_file_name;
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
  int fd = ::open(probe.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST && ::unlink(probe.c_str()) == 0) {
    fd = ::open(probe.c_str(), flags, 0666);
  }
  if (fd < 0) return is_permission_error(std::error_code(errno, std::generic_category()));
  ::close(fd);
  ::unlink(probe.c_str());
  return false;
}

// The game bundle is only ever replaced by a rename, never written in place, so the
// backup can be a second name of the bundle in place. A failed backup only warns: the
// user asked for the install, not for the backup.
void refresh_backup(const fs::path& install_directory) {
  const fs::path game_bundle = game_bundle_in(install_directory);
  if (!path_exists(game_bundle)) return;
  const auto linked = replace_with_link(game_bundle, install_directory / backup_file_name);
  if (!linked) log_line("Warning: Could not create backup: " + linked.error());
}

// After a failed install the game bundle stays in place, still sharing its file with the
// backup; another program writing the bundle in place would then change the backup too.
void separate_backup(const fs::path& install_directory) {
  const auto separated = make_sole_name(install_directory / backup_file_name);
  if (!separated) log_line("Warning: Could not create backup: " + separated.error());
}

template <typename T>
std::expected<T, std::string> keeping_backup_apart(std::expected<T, std::string> outcome,
                                                   const fs::path& install_directory) {
  if (!outcome) separate_backup(install_directory);
  return outcome;
}

std::expected<InstallResult, std::string> copy_from_store(const std::string& collection_name,
                                                          const fs::path& collection_folder,
                                                          const fs::path& install_directory) {
  const fs::path source = collection_folder / catalogue::bundle_file_name;
  if (!is_regular_file_at(source)) {
    return std::unexpected("Bundle file not found in collection: " + collection_name);
  }
  const auto copied = replace_with_copy(source, game_bundle_in(install_directory));
  if (!copied) return std::unexpected("Error copying bundle file: " + copied.error());
  return InstallResult{true, "Successfully installed collection: " + collection_name,
                       collection_name};
}

std::expected<InstallResult, std::string> download_from(std::string address,
                                                        const std::string& collection_name,
                                                        const fs::path& install_directory,
                                                        EventSink& events) {
  const download::Source source{std::move(address),
                                catalogue::get_hosted_checksum(collection_name)};
  const auto downloaded =
      download::download_bundle(events, source, game_bundle_in(install_directory));
  if (!downloaded) return std::unexpected(downloaded.error());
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
                                                             EventSink& events) {
  const std::string name(collection_name);
  if (!names_a_store_folder(name))
    return std::unexpected("Collection directory not found: " + name);

  const auto lock = lock_game_folder(install_directory);
  if (!lock) return std::unexpected(lock.error());
  if (auto prepared = prepare_install_directory(install_directory); !prepared) {
    return std::unexpected(prepared.error());
  }
  remove_stale_temporaries(install_directory, swapped_files);
  if (write_probe_refused(install_directory)) return std::unexpected("Permission denied");

  const auto store = locate_collection_store();
  if (!store) return std::unexpected(store.error());
  const fs::path collection_folder = *store / name;
  if (!path_exists(collection_folder)) {
    return std::unexpected("Collection directory not found: " + name);
  }

  refresh_backup(install_directory);
  // A hosted address wins over a bundle in the store folder.
  if (const auto address = catalogue::get_decrypted_url(name)) {
    log_line("Downloading bundle from: " + *address);
    return keeping_backup_apart(download_from(*address, name, install_directory, events),
                                install_directory);
  }
  return keeping_backup_apart(copy_from_store(name, collection_folder, install_directory),
                              install_directory);
}

std::expected<std::string, std::string> remove_installed_collection(
    const fs::path& install_directory) {
  const auto lock = lock_game_folder(install_directory);
  if (!lock) return std::unexpected(lock.error());
  if (!path_exists(install_directory)) return "Install directory does not exist";
  remove_stale_temporaries(install_directory, swapped_files);

  const fs::path game_bundle = game_bundle_in(install_directory);
  const fs::path backup = install_directory / backup_file_name;
  if (path_exists(backup)) {
    const auto moved = move_over(backup, game_bundle);
    if (!moved) return std::unexpected("Error restoring backup: " + moved.error());
    return "Successfully restored original bundle";
  }
  if (path_exists(game_bundle)) {
    std::error_code ec;
    fs::remove(game_bundle, ec);
    if (ec) return std::unexpected("Error removing bundle: " + os_error_text(ec));
    return "Successfully removed installed bundle";
  }
  return "No bundle file found to remove";
}

std::expected<std::string, std::string> restore_original(const fs::path& install_directory) {
  const auto lock = lock_game_folder(install_directory);
  if (!lock) return std::unexpected(lock.error());
  if (const std::error_code ec = create_folders(install_directory)) {
    return std::unexpected("Error creating install directory: " + os_error_text(ec));
  }
  remove_stale_temporaries(install_directory, swapped_files);

  const auto store = locate_collection_store();
  if (!store) return std::unexpected(store.error());
  const fs::path restore_folder = *store / catalogue::restore_collection;
  if (!path_exists(restore_folder)) return std::unexpected("Restore collection not found");
  const fs::path source = restore_folder / catalogue::bundle_file_name;
  if (!is_regular_file_at(source)) return std::unexpected("Restore bundle file not found");

  refresh_backup(install_directory);
  const auto copied = replace_with_copy(source, game_bundle_in(install_directory));
  if (!copied) {
    separate_backup(install_directory);
    return std::unexpected("Error copying restore bundle: " + copied.error());
  }
  return "Successfully restored original bundle";
}

}  // namespace torvane::installer
