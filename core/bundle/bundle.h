// SPDX-License-Identifier: MIT
// What a Unity asset bundle is built for: its engine version and target platform, read
// from the UnityFS container without reading more of the file than those few fields need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "core/support/errors.h"
#include "core/support/json.h"

namespace torvane::bundle {

struct BundleInfo {
  std::string unity_version;   // e.g. "6000.0.52f1"
  std::string player_version;  // e.g. "5.x.x"
  std::uint32_t format_version = 0;
  std::int32_t platform_id = 0;
  std::string platform;     // "StandaloneWindows64", or "Platform {id}"
  std::string compression;  // "none" | "lzma" | "lz4" | "lz4hc" (of the blocks)
  std::uint64_t size = 0;   // the file's size in bytes
};

// {"unityVersion","playerVersion","formatVersion","platform","platformId","system",
//  "compression","size"}; "system" is "Windows", "macOS", "Linux" or null.
void to_json(Json& json, const BundleInfo& info);

// True when `head` starts with the UnityFS signature (for finding a bundle by its first bytes).
bool has_bundle_signature(std::span<const std::byte> head);

// The bundle at `path`, read in place; a file that is no bundle at all fails with
// ErrorKind::not_a_bundle.
std::expected<BundleInfo, Error> inspect_bundle(const std::filesystem::path& path);

}  // namespace torvane::bundle
