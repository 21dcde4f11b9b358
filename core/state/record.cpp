// SPDX-License-Identifier: MIT
#include "core/state/record.h"

#include <sys/stat.h>

#include "core/settings/settings.h"
#include "core/support/text.h"
#include "core/support/text_file.h"

namespace torvane::state {
namespace fs = std::filesystem;
namespace {

// One entry per game folder ever used fits many times over.
constexpr std::uintmax_t record_size_limit = 4 << 20;
// The table, a folder's entry, an entry of it and its file.
constexpr std::size_t record_depth_limit = 4;

std::string key_of(const fs::path& install_directory) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(install_directory, ec), ec);
  if (ec || canonical.empty()) canonical = install_directory;
  return path_text(canonical);
}

// The record named no device; every file it names lies in the game folder.
void set_device(FolderState& state, std::uint64_t device) {
  for (auto* entry : {&state.bundle, &state.backup}) {
    if (*entry) (*entry)->file.device = device;
  }
  if (state.original) state.original->file.device = device;
}

}  // namespace

std::optional<FolderState> legacy_state_of(const fs::path& install_directory) {
  const auto folder = settings::get_config_dir();
  if (!folder) return std::nullopt;
  const fs::path file = *folder / record_file_name;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > record_size_limit || ec) {
    return std::nullopt;
  }
  const auto text = read_utf8_file(file);
  if (!text || !nesting_within(*text, record_depth_limit)) return std::nullopt;
  const Json table = Json::parse(*text, nullptr, false);
  if (!table.is_object()) return std::nullopt;
  const auto found = table.find(key_of(install_directory));
  if (found == table.end() || !found->is_object()) return std::nullopt;
  auto state = parse_state(found->dump(), record_depth_limit);
  if (!state) return std::nullopt;
  struct stat info {};
  if (::stat(install_directory.c_str(), &info) != 0) return std::nullopt;
  set_device(*state, static_cast<std::uint64_t>(info.st_dev));
  return std::move(*state);
}

}  // namespace torvane::state
