// SPDX-License-Identifier: MIT
// The name of the one file every part of Torvane is about.
#pragma once

#include <string_view>

namespace torvane {

// The game's bundle file name, also the name of a collection's bundle in its folder and
// the file name a landing page's address falls back to.
inline constexpr std::string_view bundle_file_name =
    "art-characters-shared-player_assets_all.bundle";

}  // namespace torvane
