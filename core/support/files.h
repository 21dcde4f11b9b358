// Copying bundle files: a clone or an in-kernel copy, never a whole file in memory.
// A replaced file keeps its old content until the new content is complete.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace torvane {

// Whether the file system reports an object at `path`, following symbolic links; a path
// that cannot be examined counts as missing.
bool path_exists(const std::filesystem::path& path);

// Copies `source` over `target` through a temporary file in the target's folder that is
// renamed over it once complete and flushed. On failure the temporary file is removed,
// `target` is left as it was, and the error is the system's description.
std::expected<void, std::string> replace_with_copy(const std::filesystem::path& source,
                                                   const std::filesystem::path& target);

}  // namespace torvane
