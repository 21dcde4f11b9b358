// SPDX-License-Identifier: MIT
// The rules for a collection's name: the folder name it gets in the user's store.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/support/errors.h"

namespace torvane::importer {

// The name a file suggests: its name without the extensions of bundles and archives
// ("Gold Boots.tar.gz" gives "Gold Boots"; "Boots v1.2.zip" keeps "Boots v1.2").
std::string name_from_file(const std::filesystem::path& file);

inline constexpr std::string_view restore_kept_text =
    "This name is kept for the game's original bundle";
inline constexpr std::string_view space_at_end_text =
    "A collection name cannot begin or end with a space";
inline constexpr std::string_view hidden_characters_text =
    "A collection name cannot hold control or text-direction characters";
inline constexpr std::string_view too_long_text = "The name is too long";

// Whether `name` may become a new collection folder in `store`: not the reserved "Restore"
// (whatever its case and trailing spaces), no space at either end, no control or
// text-direction character, within the file system's length, not there yet. The error is the
// text the user sees.
std::expected<void, Error> check_new_name(const std::filesystem::path& store,
                                          std::string_view name);

// Whether `name` is one folder name that is not hidden: no "/", no NUL, not "." or "..".
// A hidden name is refused because the store's own temporaries are hidden folders.
std::expected<void, Error> check_folder_name(std::string_view name);

}  // namespace torvane::importer
