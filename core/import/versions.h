// SPDX-License-Identifier: MIT
// A collection's versions: the one in the store and at most one previous version, kept in
// the store's hidden ".versions" folder (which no listing shows) under the collection's
// name. Replacing, rolling back and removing are renames inside the store, so whenever a
// process dies the collection and its previous version are each whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/import.h"
#include "core/support/errors.h"
#include "core/support/json.h"

namespace torvane::importer {

inline constexpr std::string_view versions_folder_name = ".versions";

struct VersionInfo {
  bool current = false;
  // When it was added (from its origin), else when its bundle was written; ISO 8601, UTC.
  std::string date;
  // The bytes its files take: what removing an old version frees.
  std::uint64_t size = 0;
  // Its bundle's size, which tells which version the game holds.
  std::uint64_t bundle_size = 0;
  // The web address it came from, when it has an origin.
  std::optional<std::string> from;
  std::optional<std::string> sha256;
};

void to_json(Json& json, const VersionInfo& version);

// The versions of the collection `name` of `store`, the current one first.
std::expected<std::vector<VersionInfo>, Error> get_collection_versions(
    const std::filesystem::path& store, const std::string& name);

// Swaps the collection and its previous version in one rename; answers the versions after.
std::expected<std::vector<VersionInfo>, Error> roll_back_collection(
    const std::filesystem::path& store, const std::string& name);

// Deletes the previous version; answers the bytes freed.
std::expected<std::uint64_t, Error> remove_old_version(const std::filesystem::path& store,
                                                       const std::string& name);

// Mends in `store` whatever a replacement or roll back killed halfway left (only where
// names are exchanged in several renames); each command here does so for its own
// collection, and the store's listing for all of them.
void finish_interrupted_exchanges(const std::filesystem::path& store);

// The same for the collection `name` alone (a checked folder name).
void finish_interrupted_exchange(const std::filesystem::path& store, const std::string& name);

// Whether a collection may be put at `name` of `store`: a new name, or with `replace` a
// collection of the store.
std::expected<void, Error> check_place(const std::filesystem::path& store, const std::string& name,
                                       bool replace);

// Adds files to a collection folder that is complete but not yet in place.
using Finishing = std::function<std::expected<void, Error>(const std::filesystem::path&)>;

// Imports `request` (whose name must be set) into a hidden place of `store`, lets `finish`
// add its files, then puts the collection in place: as a new collection, or with `replace`
// over the collection of that name, whose version becomes the previous one (the one kept
// before is deleted).
std::expected<ImportAnswer, Error> import_into_place(const std::filesystem::path& store,
                                                     const ImportRequest& request, bool replace,
                                                     EventSink& events,
                                                     const Finishing& finish = {},
                                                     StopToken stop = {});

// Puts the complete collection folder `incoming`, on `store`'s file system, in place: as a
// new collection, or with `replace` over the collection of that name as import_into_place
// does (`incoming` then holds the version kept before, for its owner to delete).
std::expected<void, Error> put_in_place(const std::filesystem::path& store, const std::string& name,
                                        const std::filesystem::path& incoming, bool replace);

// After a collection was renamed or deleted: its previous version follows it, or goes to
// the trash with it, so a later collection of the old name never inherits it.
void rename_old_version(const std::filesystem::path& store, const std::string& name,
                        const std::string& new_name);
void trash_old_version(const std::filesystem::path& store, const std::string& name,
                       const std::filesystem::path& home_trash);

}  // namespace torvane::importer
