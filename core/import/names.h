// SPDX-License-Identifier: MIT
// The rules for a collection's name: the folder name it gets in the user's store.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace torvane::importer {

// The name a file suggests: its name without the extensions of bundles and archives
// ("Gold Boots.tar.gz" gives "Gold Boots"; "Boots v1.2.zip" keeps "Boots v1.2").
std::string name_from_file(const std::filesystem::path& file);

// Whether `name` may become a new collection folder in `store`; the error is the text the
// user sees.
std::expected<void, std::string> check_new_name(const std::filesystem::path& store,
                                                std::string_view name);

// Whether `name` is one folder name that is not hidden: no "/", no NUL, not "." or "..".
// A hidden name is refused because the store's own temporaries are hidden folders.
std::expected<void, std::string> check_folder_name(std::string_view name);

}  // namespace torvane::importer
