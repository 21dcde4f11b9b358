// SPDX-License-Identifier: MIT
// Steam's text files of quoted keys and values (libraryfolders.vdf, appmanifest_*.acf), read
// by one rule: a quoted key, white space, then a quoted value, wherever it stands. Nesting is
// not parsed, so a malformed block never hides a value.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::location {

// Every non-empty value that follows the quoted `key` (matched exactly, case and all), in
// order of position, each doubled backslash taken as one. Fails with the regular-expression
// engine's description when the pattern cannot be built.
std::expected<std::vector<std::string>, std::string> quoted_values(std::string_view text,
                                                                   std::string_view key);

}  // namespace torvane::location
