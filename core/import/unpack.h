// SPDX-License-Identifier: MIT
// Taking a collection out of an archive (zip, 7z, rar, tar with gzip, xz or zstd, and one
// level of archives inside it): the bundle is found by its signature, whatever its entry is
// called, and a picture beside it becomes the preview. Entries are never written under their
// own names, so no entry can reach outside the folder it is unpacked into.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/support/errors.h"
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

// A bundle found in an archive.
struct FoundBundle {
  // Its entry's name as UTF-8, the same on every reading of the archive; an entry of an
  // archive inside the archive is named after both ("Inner.zip/boots.bundle").
  std::string entry;
  // "Windows", "macOS" or "Linux"; absent when its platform could not be read.
  std::optional<std::string> system;
};

struct Unpacked {
  // Every bundle, in archive order.
  std::vector<FoundBundle> bundles;
  // How many of them are built for the wanted system, counting those of unknown platform.
  std::size_t fitting = 0;
  // Whether a bundle was written as the folder's bundle file: the named one, else the first
  // that fits the wanted system, else the first.
  bool bundle_written = false;
  // The preview's file name in the folder ("preview.png", "preview.jpg", "preview.webp").
  std::optional<std::string> preview;
};

// Which bundle to write.
struct Selection {
  // An entry as `Unpacked::bundles` lists it.
  std::optional<std::string> entry;
  // The system the game is built for ("Windows", "macOS"); any bundle fits when absent.
  std::optional<std::string> system;
};

// Reports the archive bytes read so far and the archive's size.
using UnpackProgress = std::function<void(std::uint64_t bytes, std::uint64_t total)>;

// Unpacks `archive` into `folder`: the selected bundle and the best picture. A file that is
// no archive at all unpacks to nothing. Names are read the same way in every locale. Once
// `stop` is requested, fails with cancelled_step_error().
std::expected<Unpacked, Error> unpack_archive(const std::filesystem::path& archive,
                                              const Selection& selection,
                                              const std::filesystem::path& folder,
                                              const UnpackProgress& progress,
                                              const Limits& limits = {},
                                              const StopToken& stop = {});

}  // namespace torvane::importer
