// SPDX-License-Identifier: MIT
#include "core/import/names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>

#include "core/catalogue/catalogue.h"
#include "core/support/errors.h"
#include "core/support/files.h"
#include "core/support/text.h"

namespace torvane::importer {
namespace fs = std::filesystem;
namespace {

// Stripped by name_from_file, which runs the list again after each cut, so a pair such as
// ".tar.gz" goes in two rounds while ".tgz" goes as one.
constexpr std::array<std::string_view, 12> known_extensions = {
    ".bundle", ".unity3d", ".zip", ".7z",  ".rar", ".tar",
    ".gz",     ".xz",      ".zst", ".tgz", ".txz", ".tzst"};

// Compares byte by byte with case folded by std::tolower. The cast to unsigned char keeps bytes
// above 0x7f from reaching tolower as negative values.
bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         std::ranges::equal(text.substr(text.size() - tail.size()), tail, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Equal sizes turn the suffix test into a whole-string test: "ABC" matches "abc", while "xABC"
  // does not match "abc".
  return a.size() == b.size() && ends_with_ignoring_case(a, b);
}

// C0 and C1 controls, DEL, and the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069), which make a name read differently from its bytes.
bool holds_hidden_characters(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // Looks ahead without running off the end. A byte past the name counts as 0, which matches
    // none of the ranges below, so a sequence cut short at the very end is not flagged.
    const auto next = [&](std::size_t ahead) {
      return i + ahead < name.size() ? static_cast<unsigned char>(name[i + ahead]) : 0;
    };
    if (byte < 0x20 || byte == 0x7f) return true;
    // C1 controls U+0080 to U+009F are encoded in UTF-8 as 0xC2 followed by 0x80 to 0x9F.
    if (byte == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) return true;
    // U+202A to U+202E are 0xE2 0x80 0xAA to 0xAE in UTF-8. The next check covers U+2066 to U+2069
    // as 0xE2 0x81 0xA6 to 0xA9.
    if (byte == 0xe2 && next(1) == 0x80 && next(2) >= 0xaa && next(2) <= 0xae) return true;
    if (byte == 0xe2 && next(1) == 0x81 && next(2) >= 0xa6 && next(2) <= 0xa9) return true;
  }
  return false;
}

// The longest name the store's file system takes, asked of the nearest folder that exists.
std::size_t longest_name(const fs::path& store) {
  fs::path folder = store;
  while (true) {
    // pathconf returns -1 both on error and when there is no limit, leaving errno untouched in the
    // latter case. Clearing errno first lets the check below tell the two apart; anything but a
    // missing folder falls back to NAME_MAX.
    errno = 0;
    if (const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX); longest > 0) {
      return static_cast<std::size_t>(longest);
    }
    // Walks up only while the folder is missing, so a store not created yet is judged by its
    // nearest existing parent. A path with nothing left to strip ends at NAME_MAX.
    if (errno != ENOENT || !folder.has_relative_path()) return NAME_MAX;
    folder = folder.parent_path();
  }
}

}  // namespace

std::string name_from_file(const fs::path& file) {
  std::string name = file.filename().string();
  bool stripped = true;
  // Restarts the scan after each cut until no extension matches: "Gold Boots.tar.gz" loses ".gz",
  // then ".tar".
  while (stripped) {
    stripped = false;
    for (std::string_view extension : known_extensions) {
      // The strict size test keeps a name that is nothing but an extension, so ".zip" stays ".zip"
      // instead of becoming empty.
      if (name.size() > extension.size() && ends_with_ignoring_case(name, extension)) {
        name.resize(name.size() - extension.size());
        stripped = true;
        break;
      }
    }
  }
  return name;
}

std::expected<void, Error> check_folder_name(std::string_view name) {
  const bool usable = !name.empty() && name.find('/') == std::string_view::npos &&
                      name.find('\0') == std::string_view::npos && !name.starts_with('.');
  if (!usable) {
    return std::unexpected(in_quotes(name) +
                           " cannot be a collection name: use one folder name that does not "
                           "begin with a dot and holds no \"/\"");
  }
  return {};
}

std::expected<void, Error> check_new_name(const fs::path& store, std::string_view name) {
  if (auto usable = check_folder_name(name); !usable) return usable;
  // Only trailing ASCII spaces are dropped for the reserved-name test. The reserved name followed
  // by spaces therefore gets the reserved-name message rather than the space one, and an all-space
  // name compares as empty.
  const std::size_t last = name.find_last_not_of(' ');
  const std::string_view without_trailing =
      name.substr(0, last == std::string_view::npos ? 0 : last + 1);
  if (equals_ignoring_case(without_trailing, catalogue::restore_collection)) {
    return std::unexpected(std::string(restore_kept_text));
  }
  // A length change after trimming means there was space at the start or the end.
  if (trim_unicode_space(name).size() != name.size()) {
    return std::unexpected(std::string(space_at_end_text));
  }
  if (holds_hidden_characters(name)) return std::unexpected(std::string(hidden_characters_text));
  // Compared in bytes, the unit the file system limit is given in.
  if (name.size() > longest_name(store)) return std::unexpected(std::string(too_long_text));
  struct stat info {};
  const fs::path folder = store / fs::path(name);
  // lstat rather than stat, so a link already at the name counts as taken even when it leads
  // nowhere.
  if (::lstat(folder.c_str(), &info) == 0) {
    return std::unexpected("A collection named " + std::string(name) + " already exists");
  }
  // errno still holds lstat's failure here; only a missing entry means the name is free.
  if (errno == ENAMETOOLONG) return std::unexpected(std::string(too_long_text));
  if (errno != ENOENT) {
    return std::unexpected("Error checking the collection store: " + os_error_text(errno));
  }
  return {};
}

}  // namespace torvane::importer
