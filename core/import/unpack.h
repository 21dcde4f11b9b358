// SPDX-License-Identifier: MIT
// Taking a collection out of an archive (zip, 7z, rar, tar with gzip, xz or zstd): the
// bundle is found by its signature, whatever its entry is called, and a picture beside it
// becomes the preview. Entries are never written under their own names, so no entry can
// reach outside the folder it is unpacked into.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/support/stop.h"

namespace torvane::importer {

struct Limits {
  std::uint64_t bundle_bytes = std::uint64_t{8} << 30;
  // Bytes unpacked per byte of archive: far above any real collection (bundles are already
  // compressed), far below what an archive bomb expands to.
  std::uint64_t expansion_ratio = 1000;
  std::uint64_t picture_bytes = std::uint64_t{16} << 20;
};

// "The bundle is larger than 8 GiB" for the default limit.
std::string bundle_too_large(std::uint64_t limit);

struct Unpacked {
  // Every entry that holds a bundle, in archive order; the caller asks which one when
  // there are several and none was named.
  std::vector<std::string> bundles;
  // Whether the named (or the only) bundle was written as the folder's bundle file.
  bool bundle_written = false;
  // The preview's file name in the folder ("preview.png", "preview.jpg", "preview.webp").
  std::optional<std::string> preview;
};

// Reports the archive bytes read so far and the archive's size.
using UnpackProgress = std::function<void(std::uint64_t bytes, std::uint64_t total)>;

// Unpacks `archive` into `folder`: the bundle of entry `entry` (or the first bundle when
// none is named) and the best picture. A file that is no archive at all unpacks to nothing.
// Once `stop` is requested, fails with cancelled_step_text.
std::expected<Unpacked, std::string> unpack_archive(const std::filesystem::path& archive,
                                                    const std::optional<std::string>& entry,
                                                    const std::filesystem::path& folder,
                                                    const UnpackProgress& progress,
                                                    const Limits& limits = {},
                                                    const StopToken& stop = {});

}  // namespace torvane::importer
