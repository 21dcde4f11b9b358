// SPDX-License-Identifier: MIT
// Creating a folder together with its missing parents, with the system's own answers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace torvane {

// Creates `folder` and every missing parent (permission bits `mode`, 0777 unless given,
// before the process's file-creation mask); a folder that already exists is no failure and
// keeps its bits. The answers are the system's own: a file or a dangling link at `folder`
// itself gives EEXIST ("File exists (os error 17)"), a file where one of its parents should
// be gives ENOTDIR ("Not a directory (os error 20)").
std::error_code create_folders(const std::filesystem::path& folder, mode_t mode = 0777);

// The bits of a per-user folder (settings, data, cache), which the XDG base directory rules
// give to the folders they make: only the user reaches into it.
inline constexpr mode_t private_folder_mode = 0700;

}  // namespace torvane
