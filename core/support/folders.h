// SPDX-License-Identifier: MIT
// Creating one of Torvane's own folders together with its missing parents, with the
// system's own answers.
#pragma once

#include <filesystem>
#include <system_error>

namespace torvane {

// Makes one of Torvane's own folders (settings, store, cache, trash) with every missing
// folder above it, XDG base folders such as ~/.local/share or ~/.cache included, for the user
// alone (mode 700, as the XDG base directory rules ask); a folder that exists is no failure
// and keeps its bits. The answers are the system's own: a file or a dangling link at `folder`
// itself gives EEXIST ("File exists (os error 17)"), a file where one of its parents should
// be gives ENOTDIR ("Not a directory (os error 20)").
std::error_code create_private_folders(const std::filesystem::path& folder);

}  // namespace torvane
