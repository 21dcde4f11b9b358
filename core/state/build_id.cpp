// SPDX-License-Identifier: MIT
#include "core/state/build_id.h"

#include "core/location/key_values.h"
#include "core/support/text_file.h"

namespace torvane::state {
namespace fs = std::filesystem;
namespace {

// The nearest folder named "steamapps" above the install directory: the game's asset folder
// lies below steamapps/common in every library, whatever build of the game it holds.
std::optional<fs::path> steamapps_above(const fs::path& install_directory) {
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(fs::absolute(install_directory, ec), ec);
  if (ec) return std::nullopt;
  for (; folder.has_relative_path(); folder = folder.parent_path()) {
    if (folder.filename() == "steamapps") return folder;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> game_build_id(const fs::path& install_directory) {
  const auto steamapps = steamapps_above(install_directory);
  if (!steamapps) return std::nullopt;
  const auto text = read_utf8_file(*steamapps / game_manifest_name);
  if (!text) return std::nullopt;
  const auto values = location::quoted_values(*text, "buildid");
  if (!values || values->empty()) return std::nullopt;
  return values->front();
}

}  // namespace torvane::state
