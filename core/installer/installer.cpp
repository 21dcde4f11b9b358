#include "core/installer/installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/catalogue/encrypted_urls.h"
#include "core/download/download.h"
#include "core/support/errors.h"
#include "core/support/files.h"
#include "core/support/folders.h"
#include "core/support/log.h"

namespace torvane::installer {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view installer_beside_executable[] = {
    "../../../Collections", "../../Collections", "../Resources/Collections"};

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
// probe is left for the copy itself to report.
bool write_probe_refused(const fs::path& install_directory) {
  const fs::path probe = install_directory / write_probe_name;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return is_permission_error(std::error_code(errno, std::generic_category()));
  ::close(fd);
  ::unlink(probe.c_str());
  return false;
}

// A failed backup only warns: the user asked for the install, not for the backup.
void refresh_backup(const fs::path& install_directory) {
  const fs::path game_bundle = game_bundle_in(install_directory);
  if (!path_exists(game_bundle)) return;
  const auto copied = replace_with_copy(game_bundle, install_directory / backup_file_name);
  if (!copied) log_line("Warning: Could not create backup: " + copied.error());
}

std::expected<InstallResult, std::string> copy_from_store(const std::string& collection_name,
                                                          const fs::path& collection_folder,
                                                          const fs::path& install_directory) {
  const fs::path source = collection_folder / catalogue::bundle_file_name;
  if (!path_exists(source)) {
    return std::unexpected("Bundle file not found in collection: " + collection_name);
  }
  const auto copied = replace_with_copy(source, game_bundle_in(install_directory));
  if (!copied) return std::unexpected("Error copying bundle file: " + copied.error());
  return InstallResult{true, "Successfully installed collection: " + collection_name,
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

  if (auto prepared = prepare_install_directory(install_directory); !prepared) {
    return std::unexpected(prepared.error());
  }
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
    return download::download_bundle(events, name, *address, game_bundle_in(install_directory));
  }
  return copy_from_store(name, collection_folder, install_directory);
}

std::expected<std::string, std::string> remove_installed_collection(
    const fs::path& install_directory) {
  if (!path_exists(install_directory)) return "Install directory does not exist";

  const fs::path game_bundle = game_bundle_in(install_directory);
  const fs::path backup = install_directory / backup_file_name;
  if (path_exists(backup)) {
    const auto copied = replace_with_copy(backup, game_bundle);
    if (!copied) return std::unexpected("Error restoring backup: " + copied.error());
    std::error_code ignored;
    fs::remove(backup, ignored);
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
  std::error_code ec;
  fs::create_directories(install_directory, ec);
  if (ec) return std::unexpected("Error creating install directory: " + os_error_text(ec));

  const auto store = locate_collection_store();
  if (!store) return std::unexpected(store.error());
  const fs::path restore_folder = *store / catalogue::restore_collection;
  if (!path_exists(restore_folder)) return std::unexpected("Restore collection not found");
  const fs::path source = restore_folder / catalogue::bundle_file_name;
  if (!path_exists(source)) return std::unexpected("Restore bundle file not found");

  refresh_backup(install_directory);
  const auto copied = replace_with_copy(source, game_bundle_in(install_directory));
  if (!copied) return std::unexpected("Error copying restore bundle: " + copied.error());
  return "Successfully restored original bundle";
}

}  // namespace torvane::installer
