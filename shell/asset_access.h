// SPDX-License-Identifier: MIT
// Which local files the page may load through the `asset` scheme: only regular files inside
// the collection store, so a page address can never read an arbitrary file of the user.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace torvane::shell {

// The store the collection searches find now (the installer's quiet search) and the user's
// own store beside it, in canonical form; none when there is no store.
std::vector<std::filesystem::path> collection_stores();

// The canonical path of `requested` when it is an absolute path naming a regular file
// (after following links) that lies inside one of `stores`; nothing otherwise.
std::optional<std::filesystem::path> allowed_asset(const std::filesystem::path& requested,
                                                   std::span<const std::filesystem::path> stores);

// The media type of a picture the page may show (PNG, JPEG, GIF or WebP), known by the first
// bytes of the file rather than its name; nothing for anything else. 12 bytes suffice.
std::optional<std::string_view> picture_type(std::span<const unsigned char> head);

}  // namespace torvane::shell
