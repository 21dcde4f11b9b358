// SPDX-License-Identifier: MIT
// Whether a collection's bundle suits the game it is about to go into: built for the same
// operating system, and with the same Unity release line when the game's side is known.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/bundle/reader.h"
#include "core/support/errors.h"

namespace torvane::bundle {

// "Windows", "macOS" or "Linux" for the platform ids of those systems; nothing for others.
std::optional<std::string> platform_family(std::int32_t platform_id);

// The platform an asset folder is named after ("StandaloneWindows64" is 19), as the game's
// folders are; nothing for any other name.
std::optional<std::int32_t> platform_of_folder(std::string_view folder_name);

// What is known of the game a collection goes into.
struct GameSide {
  // The game's own bundle, when it could be read.
  std::optional<BundleInfo> bundle;
  // The platform its asset folder is named after; stands in when the bundle is unreadable.
  std::optional<std::int32_t> folder_platform;
};

// The reason the collection does not suit the game, as a sentence the page shows before
// "Install anyway?"; nothing when it suits. Versions are compared only when the game's
// bundle was read.
std::optional<std::string> incompatibility(const std::expected<BundleInfo, Error>& collection,
                                           const GameSide& game);

}  // namespace torvane::bundle
