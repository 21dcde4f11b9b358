// SPDX-License-Identifier: MIT
// The collection catalogue: finds the local collection store and lists the collections
// the user can install, each with its preview picture and where its bundle comes from.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/bundle_name.h"
#include "core/support/errors.h"
#include "core/support/json.h"

namespace torvane::catalogue {

using torvane::bundle_file_name;

// The reserved collection that holds the game's own bundle; never listed.
inline constexpr std::string_view restore_collection = "Restore";

struct CollectionInfo {
  // The folder's name exactly as on disk: the key of the selection, the install and the
  // hosted table.
  std::string name;
  // Absolute path of the folder's preview.png, so the page can load it wherever the
  // store was found; empty when there is none.
  std::string preview_path;
  // The folder's bundle as store path + name + file name (relative when the store was
  // found through a relative candidate); empty when there is none.
  std::string bundle_path;
  // The hosted address; a collection that has one is downloaded instead of copied.
  std::optional<std::string> download_url;
};

void to_json(Json& json, const CollectionInfo& info);

// The parent folder of the running executable, when it can be had.
std::optional<std::filesystem::path> executable_folder();

// The candidate stores, in search order: "Collections", "../Collections",
// "./Collections", the working directory's Collections (these four only where the platform
// uses the working folder), the executable folder's Collections, then each of
// `beside_executable` (paths relative to the executable folder) that exists, in canonical
// form, then the platform's extra stores.
std::vector<std::filesystem::path> store_candidates(
    const std::optional<std::filesystem::path>& executable,
    std::span<const std::string_view> beside_executable);

// The catalogue's store search; prints each path it checks. When no candidate exists, a
// platform with a first-start store creates that store and answers it.
std::expected<std::filesystem::path, Error> find_collections_dir(
    const std::optional<std::filesystem::path>& executable = executable_folder());

// The store's folder in canonical form, for the page to name it and open it when the
// store holds no collection yet.
std::expected<std::string, Error> get_collections_directory(
    const std::optional<std::filesystem::path>& executable = executable_folder());

// The user's own store, where added collections go, when it exists and is not the store
// `located` by the search: its collections are listed and installed beside the located
// store's, so an added collection shows up whichever store the search finds.
std::optional<std::filesystem::path> added_collections_store(
    const std::filesystem::path& located);

// Every installable collection of the store, then those of the user's own store whose names
// the store does not have: "Free Collection" first, names beginning with "Mixed Collection"
// last, the rest by their Unicode lower-case forms.
std::expected<std::vector<CollectionInfo>, Error> get_available_collections(
    const std::optional<std::filesystem::path>& executable = executable_folder());

}  // namespace torvane::catalogue
