// SPDX-License-Identifier: MIT
// One-click "Add to Torvane" links, torvane://add?url=...&name=...&sha256=..., as a pack's web
// page hands them to the program. A link only ever names a download for the player to confirm,
// so it is read strictly: anything but that one form is refused with the reason shown.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/errors.h"

namespace torvane::shell {

inline constexpr std::string_view link_scheme = "torvane:";

// The longest link taken, from the command line or from a later start; a longer one is
// refused whole.
inline constexpr std::size_t link_limit = 64 * 1024;
inline constexpr std::string_view link_too_long_text = "This link cannot be used: it is too long";

struct AddLink {
  // The http(s) address to fetch, as the client sends it.
  std::string url;
  // Shown before anything is fetched, so the player sees where the file comes from; an
  // internationalised host in its ASCII form.
  std::string host;
  // The collection's name as the pack's author suggests it; the player may change it.
  std::optional<std::string> name;
  // Lower-case hexadecimal SHA-256 of the file, when the author published one.
  std::optional<std::string> sha256;
};

// True when `argument` is meant as a link (rather than an option or a file).
bool is_link(std::string_view argument);

// The link's parts, or the text that tells the player why it cannot be used.
std::expected<AddLink, Error> parse_add_link(std::string_view link);

}  // namespace torvane::shell
