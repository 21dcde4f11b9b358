// SPDX-License-Identifier: MIT
// Stand-in until the full UnityFS reader lands: it checks the signature only.
#include "core/bundle/bundle.h"

#include <array>
#include <cstring>
#include <fstream>

namespace torvane::bundle {
namespace {

constexpr std::array<char, 8> signature = {'U', 'n', 'i', 't', 'y', 'F', 'S', '\0'};

}  // namespace

void to_json(Json& json, const BundleInfo& info) {
  json = Json{{"unityVersion", info.unity_version},
              {"playerVersion", info.player_version},
              {"formatVersion", info.format_version},
              {"platform", info.platform},
              {"platformId", info.platform_id},
              {"compression", info.compression},
              {"size", info.size}};
}

bool has_bundle_signature(std::span<const std::byte> head) {
  return head.size() >= signature.size() &&
         std::memcmp(head.data(), signature.data(), signature.size()) == 0;
}

std::expected<BundleInfo, std::string> inspect_bundle(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<std::byte, signature.size()> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  if (!in || !has_bundle_signature(head)) return std::unexpected("Not a Unity asset bundle");
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return BundleInfo{"", "", 0, 0, "Platform 0", "none", ec ? 0 : size};
}

}  // namespace torvane::bundle
