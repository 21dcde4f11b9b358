// SPDX-License-Identifier: MIT
// check_collection: before an install, whether the collection's bundle suits the game in
// the install directory, so the page can ask before it breaks the game at start.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/bundle/bundle.h"
#include "core/support/errors.h"
#include "core/support/json.h"

namespace torvane::installer {

struct CollectionCheck {
  bool compatible = true;
  // Why not, as a sentence the page puts before "Install anyway?".
  std::optional<std::string> reason;
  // The collection's bundle, when it is in the store and readable; a hosted collection's
  // bundle is only known after its download.
  std::optional<bundle::BundleInfo> collection;
  // The game's own bundle (the kept original, else the bundle in place), when readable.
  std::optional<bundle::BundleInfo> game;
};

void to_json(Json& json, const CollectionCheck& check);

// Reads the two bundles' identities; writes nothing and takes no lock. Fails only as an
// install would fail to find the collection.
std::expected<CollectionCheck, Error> check_collection(
    std::string_view collection_name, const std::filesystem::path& install_directory);

}  // namespace torvane::installer
