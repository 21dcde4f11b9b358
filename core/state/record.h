// SPDX-License-Identifier: MIT
// The install record of earlier versions: one JSON file in the settings folder, keyed by
// the game folder's canonical path. It is only read, to give a game folder that has no
// state of its own yet a start; it is never written again.
#pragma once

#include <filesystem>
#include <optional>

#include "core/state/state_file.h"

namespace torvane::state {

inline constexpr const char* record_file_name = "install_record.json";

// The earlier record's entry for `install_directory`, as a folder state; none when there is
// no record, no entry for the folder, or the record cannot be read or understood.
std::optional<FolderState> legacy_state_of(const std::filesystem::path& install_directory);

}  // namespace torvane::state
