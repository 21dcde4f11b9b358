// SPDX-License-Identifier: MIT
// Reading a Unity asset bundle's identity: engine version, target platform and compression,
// from the UnityFS header and the first serialized file, without reading the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "core/support/json.h"

namespace torvane::bundle {

struct BundleInfo {
  std::string unity_version;
  std::string player_version;
  std::uint32_t format_version = 0;
  std::int32_t platform_id = 0;
  std::string platform;
  std::string compression;
  std::uint64_t size = 0;
};

// {"unityVersion","playerVersion","formatVersion","platform","platformId","compression","size"}
void to_json(Json& json, const BundleInfo& info);

// Whether `head` starts with the UnityFS signature ("UnityFS" and its terminating zero).
bool has_bundle_signature(std::span<const std::byte> head);

std::expected<BundleInfo, std::string> inspect_bundle(const std::filesystem::path& path);

}  // namespace torvane::bundle
