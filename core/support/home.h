// SPDX-License-Identifier: MIT
// The current user's home folder: HOME when set and not empty, else the user database.
#pragma once

#include <filesystem>
#include <optional>

namespace torvane {

std::optional<std::filesystem::path> home_dir();

}  // namespace torvane
