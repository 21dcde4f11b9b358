// SPDX-License-Identifier: MIT
#include "core/installer/check.h"

#include "core/bundle/compatibility.h"
#include "core/bundle/reader.h"
#include "core/catalogue/catalogue.h"
#include "core/catalogue/encrypted_urls.h"
#include "core/installer/installer.h"
#include "core/state/change.h"
#include "core/support/files.h"

namespace torvane::installer {
namespace fs = std::filesystem;
namespace {

// Refuses empty, ".", ".." and any name holding '/' or NUL (the view has length 2 so the NUL is
// searched too); "a/b" is refused, so a name never reaches outside the store.
bool names_a_store_folder(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Drops the inspection error: an unreadable bundle simply becomes absent.
std::optional<bundle::BundleInfo> readable(const fs::path& file) {
  auto info = bundle::inspect_bundle(file);
  return info ? std::optional(std::move(*info)) : std::nullopt;
}

// The kept original is used whenever it is a regular file, else the bundle in place; the platform
// comes from the install directory's own folder name.
bundle::GameSide game_side(const fs::path& install_directory) {
  const fs::path in_place = install_directory / catalogue::bundle_file_name;
  const fs::path kept = state::kept_original_of(in_place);
  return {readable(is_regular_file_at(kept) ? kept : in_place),
          bundle::platform_of_folder(install_directory.filename().string())};
}

}  // namespace

void to_json(Json& json, const CollectionCheck& check) {
  json = Json::object();
  json["compatible"] = check.compatible;
  json["reason"] = json_or_null(check.reason);
  json["collection"] = json_or_null(check.collection);
  json["game"] = json_or_null(check.game);
}

std::expected<CollectionCheck, Error> check_collection(std::string_view collection_name,
                                                       const fs::path& install_directory) {
  const std::string name(collection_name);
  // A name that cannot be a store folder gets the same text as a missing collection.
  if (!names_a_store_folder(name))
    return std::unexpected("Collection directory not found: " + name);
  const auto folder = find_collection_folder(name);
  if (!folder) return std::unexpected(folder.error());

  bundle::GameSide game = game_side(install_directory);
  CollectionCheck check;
  const fs::path source = *folder / catalogue::bundle_file_name;
  // A hosted collection's file is known only once downloaded, and a missing one is the
  // install's own error to tell.
  if (!catalogue::get_decrypted_url(name) && is_regular_file_at(source)) {
    const auto collection = bundle::inspect_bundle(source);
    // The inspection result goes in even when it failed; any reason makes the check incompatible.
    check.reason = bundle::incompatibility(collection, game);
    check.compatible = !check.reason;
    if (collection) check.collection = *collection;
  }
  // The game's bundle is reported even when the comparison was skipped, leaving the check
  // compatible with no collection.
  check.game = std::move(game.bundle);
  return check;
}

}  // namespace torvane::installer
