// SPDX-License-Identifier: MIT
// The page files compiled into the program (ui/, embedded by cmake/EmbedFiles.cmake), so the
// window never reads its page from the disk.
#pragma once

#include <span>
#include <string_view>

namespace torvane::embedded {

struct EmbeddedFile {
  std::string_view path;                 // relative to ui/, with '/' separators
  std::span<const unsigned char> bytes;  // the file's exact content
};

std::span<const EmbeddedFile> files();

}  // namespace torvane::embedded
