// SPDX-License-Identifier: MIT
#include "core/settings/settings.h"

#include "core/platform/platform.h"
#include "core/support/errors.h"
#include "core/support/folders.h"
#include "core/support/log.h"
#include "core/support/text.h"
#include "core/support/text_file.h"

namespace torvane::settings {
namespace fs = std::filesystem;
namespace {

// Both files lie directly in the settings folder, one value each.
constexpr char selection_file[] = "selected_collection.txt";
constexpr char custom_directory_file[] = "custom_install_directory.txt";

// Reads the whole file as UTF-8 and trims it; an empty result means no value.
std::expected<std::optional<std::string>, Error> read_trimmed(const fs::path& file) {
  // A file that is empty or holds only white space reads as no value, the same as a missing file.
  const auto text = read_utf8_file(file);
  if (!text) return std::unexpected(text.error());
  const std::string_view trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

// "Cannot be examined" counts as missing: the load answers none.
bool can_examine(const fs::path& file) {
  std::error_code ec;
  (void)fs::status(file, ec);
  return !ec;
}

// Used by the saves, for which a folder that cannot be created stops the write with an error.
std::expected<fs::path, Error> create_config_dir() {
  auto dir = get_config_dir();
  if (!dir) return dir;
  if (const std::error_code ec = create_private_folders(*dir)) {
    return std::unexpected("Error creating config directory: " + os_error_text(ec));
  }
  return dir;
}

}  // namespace

std::expected<fs::path, Error> get_config_dir() {
  // Absent when the platform table has no settings folder, which happens with neither a home
  // folder nor an XDG value.
  auto folder = platform::current_places().settings_folder;
  if (!folder) return std::unexpected(std::string("Could not find config directory"));
  return std::move(*folder);
}

std::expected<std::optional<std::string>, Error> load_selected_collection() {
  const auto dir = get_config_dir();
  if (!dir) return std::unexpected(dir.error());
  // Unlike the saves, the load only logs a failure to create the folder and goes on.
  if (const std::error_code ec = create_private_folders(*dir)) {
    log_line("Warning: Could not create config directory: " + os_error_text(ec));
  }
  const fs::path file = *dir / selection_file;
  if (!can_examine(file)) return std::optional<std::string>();
  auto value = read_trimmed(file);
  if (!value) return prefixed_error("Error reading selected collection file: ", value);
  return value;
}

std::expected<void, Error> save_selected_collection(const std::optional<std::string>& collection) {
  const auto dir = create_config_dir();
  if (!dir) return std::unexpected(dir.error());
  // None is written as an empty file, which read_trimmed reads back as none.
  auto written = write_text_file(*dir / selection_file, collection.value_or(""));
  if (!written) return prefixed_error("Error saving selected collection: ", written);
  return {};
}

std::expected<std::optional<std::string>, Error> load_custom_install_directory() {
  // This load creates no folder, unlike load_selected_collection.
  const auto dir = get_config_dir();
  if (!dir) return std::unexpected(dir.error());
  const fs::path file = *dir / custom_directory_file;
  if (!can_examine(file)) return std::optional<std::string>();
  auto value = read_trimmed(file);
  if (!value) return prefixed_error("Error reading custom install directory: ", value);
  return value;
}

std::expected<void, Error> save_custom_install_directory(std::string_view install_directory) {
  const auto dir = create_config_dir();
  if (!dir) return std::unexpected(dir.error());
  // The value is trimmed before writing, so a later load returns exactly what was stored.
  auto written =
      write_text_file(*dir / custom_directory_file, trim_unicode_space(install_directory));
  if (!written) return prefixed_error("Error saving custom install directory: ", written);
  return {};
}

}  // namespace torvane::settings
