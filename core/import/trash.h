// SPDX-License-Identifier: MIT
// Moving a file or folder to the desktop's trash the freedesktop.org way, so that the
// desktop's file manager lists it and can put it back. Written by hand rather than through
// GIO because the core stays free of GLib and `torvane invoke` must do it without a window.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/support/errors.h"

namespace torvane::importer {

// Moves `path` into `home_trash` (files/ and info/, created when missing) when both are on
// one file system, else into the trash at the top of the file system that really holds it,
// found from its parent with every link resolved ($topdir/.Trash/$uid or $topdir/.Trash-$uid).
// files/ and info/ are never followed: a link planted there is replaced by a folder. A name
// too long for its record's file name is shortened; records whose move was killed are swept.
// Never copies: a move that would need a copy fails and leaves `path` where it was.
std::expected<void, Error> move_to_trash(const std::filesystem::path& path,
                                         const std::filesystem::path& home_trash);

}  // namespace torvane::importer
