// SPDX-License-Identifier: MIT
// The UnityFS reader behind inspect_bundle, over any random-access source of bytes, so the
// same code reads a file on disk and a buffer in memory (tests, fuzzing).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/bundle/bundle.h"
#include "core/support/errors.h"

namespace torvane::bundle {

inline constexpr std::string_view not_a_bundle_text = "Not a Unity asset bundle";

// "The bundle is damaged: {what}".
std::string damaged_text(std::string_view what);

struct ByteSource {
  // Everything the source holds; no read reaches past it.
  std::uint64_t size = 0;
  // Fills all of `out` from `offset` (within `size`); the error's text is user-facing.
  std::function<std::expected<void, Error>(std::uint64_t offset, std::span<std::byte> out)> read;
};

// A source over bytes already in memory; `bytes` must outlive it.
ByteSource memory_source(std::span<const std::byte> bytes);

// The build targets players meet, the one list of them: Unity's id, its name (which is also
// the asset folder's name in a game built for it), and the system it runs on.
struct Platform {
  std::int32_t id;
  std::string_view name;
  std::string_view system;
};
inline constexpr std::array<Platform, 8> known_platforms{{
    {2, "StandaloneOSX", "macOS"},
    {4, "StandaloneOSXIntel", "macOS"},
    {5, "StandaloneWindows", "Windows"},
    {17, "StandaloneLinux", "Linux"},
    {19, "StandaloneWindows64", "Windows"},
    {24, "StandaloneLinux64", "Linux"},
    {25, "StandaloneLinuxUniversal", "Linux"},
    {27, "StandaloneOSXIntel64", "macOS"},
}};

// "StandaloneWindows64" for 19, and so on for the known platforms; "Platform {id}" for the
// rest.
std::string platform_name(std::int32_t id);

// Reads the header, the block info and just enough of the blocks to reach the first
// serialized file's engine version and target platform.
// A file that is no bundle at all fails with ErrorKind::not_a_bundle.
std::expected<BundleInfo, Error> read_bundle(const ByteSource& source);

}  // namespace torvane::bundle
