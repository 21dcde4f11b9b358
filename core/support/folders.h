// SPDX-License-Identifier: MIT
// Creating a folder together with its missing parents, with the system's own answers.
#pragma once

#include <filesystem>
#include <system_error>

namespace torvane {

// Creates `folder` and every missing parent (permission bits 0777 before the process's
// file-creation mask); a folder that already exists is no failure. Where a file, or a
// dangling link, stands at one of these paths the answer is the system's own, EEXIST
// ("File exists (os error 17)"), where std::filesystem::create_directories would say
// ENOTDIR for a file but EEXIST for a dangling link.
std::error_code create_folders(const std::filesystem::path& folder);

}  // namespace torvane
