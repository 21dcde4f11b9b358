// SPDX-License-Identifier: MIT
// Creating a folder together with its missing parents, with the system's own answers.
#pragma once

#include <filesystem>
#include <system_error>

namespace torvane {

// Creates `folder` and every missing parent (permission bits 0777 before the process's
// file-creation mask); a folder that already exists is no failure. The answers are the
// system's own: a file or a dangling link at `folder` itself gives EEXIST ("File exists
// (os error 17)"), a file where one of its parents should be gives ENOTDIR ("Not a
// directory (os error 20)").
std::error_code create_folders(const std::filesystem::path& folder);

}  // namespace torvane
