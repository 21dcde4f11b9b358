// SPDX-License-Identifier: MIT
#include "core/bundle/compatibility.h"

#include <algorithm>
#include <string_view>

namespace torvane::bundle {
namespace {

// The first two numbers of a Unity version: "2022.3" of "2022.3.10f1".
std::string release_line(std::string_view version) {
  // Example: in "2022.3.10f1" the first dot is at 4 and the first non-digit after it is the dot at
  // 6, giving "2022.3". A text with no dot is kept whole, as is "2022.3", where npos takes the
  // rest.
  const auto first_dot = version.find('.');
  if (first_dot == std::string_view::npos) return std::string(version);
  const auto second = version.find_first_not_of("0123456789", first_dot + 1);
  return std::string(version.substr(0, second));
}

// Ids of one known system compare equal; unknown ids fall back to their platform name, so two of
// them match only when they are the same id.
std::string system_name(std::int32_t platform_id) {
  return platform_family(platform_id).value_or(platform_name(platform_id));
}

}  // namespace

std::optional<std::string> platform_family(std::int32_t platform_id) {
  const auto known = std::ranges::find(known_platforms, platform_id, &Platform::id);
  if (known == known_platforms.end()) return std::nullopt;
  return std::string(known->system);
}

std::optional<std::int32_t> platform_of_folder(std::string_view folder_name) {
  const auto known = std::ranges::find(known_platforms, folder_name, &Platform::name);
  if (known == known_platforms.end()) return std::nullopt;
  return known->id;
}

// An unreadable collection fails before any comparison; not_a_bundle gets its own sentence, every
// other error carries its text.
std::optional<std::string> incompatibility(const std::expected<BundleInfo, Error>& collection,
                                           const GameSide& game) {
  if (!collection) {
    if (collection.error().kind == ErrorKind::not_a_bundle)
      return "This collection is not a Unity asset bundle.";
    return "This collection's bundle cannot be read (" + collection.error().text + ").";
  }
  // The game's bundle, when read, decides its platform and the folder name only stands in; with
  // neither, the system check is skipped.
  const auto game_platform =
      game.bundle ? std::optional(game.bundle->platform_id) : game.folder_platform;
  if (game_platform && system_name(collection->platform_id) != system_name(*game_platform))
    return "This collection was built for " + system_name(collection->platform_id) +
           "; the game is the " + system_name(*game_platform) + " build.";
  if (!game.bundle) return std::nullopt;
  // Only the release line counts: "2022.3.10f1" and "2022.3.62f1" both give "2022.3" and match.
  const std::string wanted = release_line(game.bundle->unity_version);
  const std::string built = release_line(collection->unity_version);
  if (built != wanted)
    return "This collection was built with Unity " + built + "; the game uses Unity " + wanted +
           ".";
  return std::nullopt;
}

}  // namespace torvane::bundle
