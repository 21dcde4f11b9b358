// SPDX-License-Identifier: MIT
#include "core/import/names.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/catalogue/catalogue.h"
#include "core/support/files.h"
#include "core/support/text.h"

namespace torvane::importer {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 11> known_extensions = {
    ".bundle", ".zip", ".7z", ".rar", ".tar", ".gz", ".xz", ".zst", ".tgz", ".txz", ".tzst"};

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         std::ranges::equal(text.substr(text.size() - tail.size()), tail, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ends_with_ignoring_case(a, b);
}

}  // namespace

std::string name_from_file(const fs::path& file) {
  std::string name = file.filename().string();
  bool stripped = true;
  while (stripped) {
    stripped = false;
    for (std::string_view extension : known_extensions) {
      if (name.size() > extension.size() && ends_with_ignoring_case(name, extension)) {
        name.resize(name.size() - extension.size());
        stripped = true;
        break;
      }
    }
  }
  return name;
}

std::expected<void, std::string> check_folder_name(std::string_view name) {
  const bool usable = !name.empty() && name.find('/') == std::string_view::npos &&
                      name.find('\0') == std::string_view::npos && !name.starts_with('.');
  if (!usable) {
    return std::unexpected(in_quotes(name) +
                           " cannot be a collection name: use one folder name that does not "
                           "begin with a dot and holds no \"/\"");
  }
  return {};
}

std::expected<void, std::string> check_new_name(const fs::path& store, std::string_view name) {
  if (auto usable = check_folder_name(name); !usable) return usable;
  if (equals_ignoring_case(name, catalogue::restore_collection)) {
    return std::unexpected("This name is kept for the game's original bundle");
  }
  std::error_code ec;
  if (fs::symlink_status(store / fs::path(name), ec).type() != fs::file_type::not_found) {
    return std::unexpected("A collection named " + std::string(name) + " already exists");
  }
  return {};
}

}  // namespace torvane::importer
