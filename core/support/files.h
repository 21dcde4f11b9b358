// SPDX-License-Identifier: MIT
// Copying, linking and moving bundle files: a clone or an in-kernel copy, never a whole
// file in memory. A replaced file keeps its old content until the new content is complete,
// and a process killed halfway leaves no file behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/support/errors.h"
#include "core/support/stop.h"

namespace torvane {

// Whether the file system reports an object at `path`, following symbolic links; a path
// that cannot be examined counts as missing.
bool path_exists(const std::filesystem::path& path);

// Whether `path`, after following symbolic links, is a regular file. Reads metadata only,
// so a FIFO at `path` never blocks.
bool is_regular_file_at(const std::filesystem::path& path);

// Copies `source` over `target`: the copy is written into an unnamed file in the target's
// folder, flushed, named and renamed over `target`. Only a regular file is copied. On
// failure `target` is left as it was, nothing else is left behind, and the error is the
// system's description. A copy that `stop` asks to end stops within a few dozen
// megabytes and fails with ECANCELED's description, of kind cancelled.
std::expected<void, Error> replace_with_copy(const std::filesystem::path& source,
                                             const std::filesystem::path& target,
                                             const StopToken& stop = {});

// Told the bytes copied so far, every few megabytes; a clone is told once, when done.
using CopyProgress = std::function<void(std::uint64_t copied)>;

// replace_with_copy, telling `progress` how far the copy has come.
std::expected<void, Error> replace_with_copy(const std::filesystem::path& source,
                                             const std::filesystem::path& target,
                                             const StopToken& stop, const CopyProgress& progress);

// Replaces `target` with a small file holding `text`, the way replace_with_copy replaces a
// bundle: written into an unnamed file beside it, flushed, named and renamed over it, then
// the folder flushed. A process killed halfway leaves `target` as it was and at most a
// temporary that remove_stale_temporaries knows.
std::expected<void, Error> replace_with_text(const std::filesystem::path& target,
                                             std::string_view text);

// Makes `target` a second name of `source` (same folder) without copying a byte, replacing
// `target` atomically; falls back to replace_with_copy where the file system refuses hard
// links or `source` is not a regular file.
std::expected<void, Error> replace_with_link(const std::filesystem::path& source,
                                             const std::filesystem::path& target);

// Moves `source` over `target` in one rename; where the rename is refused, copies it
// with replace_with_copy and then deletes `source` (a failed deletion is ignored). A
// `source` that is not a regular file is refused before anything is written.
std::expected<void, Error> move_over(const std::filesystem::path& source,
                                     const std::filesystem::path& target);

// Where `path` has other names as well, gives it a content of its own, so that writing
// through another name can no longer change it.
std::expected<void, Error> make_sole_name(const std::filesystem::path& path);

// Deletes the named temporaries that a killed replace_with_copy, replace_with_text or
// replace_with_link left in `folder` for one of `target_names`, whatever their age: the
// caller holds the folder's lock, so no other process is writing one. Anything else in the
// folder is never touched.
void remove_stale_temporaries(const std::filesystem::path& folder,
                              std::span<const std::string_view> target_names);

}  // namespace torvane
