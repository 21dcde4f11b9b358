// SPDX-License-Identifier: MIT
// Adding a collection to the user's store from a bundle file or an archive, and taking one
// out of it again (to the desktop's trash). A collection appears in the store complete or
// not at all.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bundle/bundle.h"
#include "core/import/unpack.h"
#include "core/support/events.h"
#include "core/support/json.h"

namespace torvane::importer {

inline constexpr std::string_view progress_event = "import-progress";

// A collection that was added.
struct Imported {
  std::string name;
  // Whether the archive gave it a picture.
  bool preview = false;
  bundle::BundleInfo bundle;
};

// An archive whose bundles leave the choice open (two or more built for the game's system,
// or several and none of them) and no entry named: the page asks which one.
struct Choice {
  std::vector<FoundBundle> entries;
};

using ImportAnswer = std::variant<Imported, Choice>;

void to_json(Json& json, const Imported& imported);
// {"choose": [{"entry": "Windows/boots.bundle", "system": "Windows"}, ...]}, the system
// null when unknown.
void to_json(Json& json, const Choice& choice);
Json answer_json(const ImportAnswer& answer);

struct ImportRequest {
  std::filesystem::path file;
  // The collection's name; the file's name without its extensions when absent.
  std::optional<std::string> name;
  // Which bundle of an archive with several.
  std::optional<std::string> entry;
  // The file's name in messages, when its own name means nothing to the user (a download
  // kept under a hash).
  std::optional<std::string> shown_as = {};
};

// Imports into `store`, creating it when missing, with `import-progress` events.
std::expected<ImportAnswer, std::string> import_collection(const std::filesystem::path& store,
                                                           const ImportRequest& request,
                                                           EventSink& events);

// The user's own store: where imports go and the only store anything is deleted from.
std::expected<std::filesystem::path, std::string> user_store();

// Imports into the user's store.
std::expected<ImportAnswer, std::string> import_collection(const ImportRequest& request,
                                                           EventSink& events);

// Renames the collection folder `name` of `store` to `new_name`, under the rules of a new
// name; never over another folder.
std::expected<void, std::string> rename_collection(const std::filesystem::path& store,
                                                   const std::string& name,
                                                   const std::string& new_name);

// The same in the user's store.
std::expected<void, std::string> rename_collection(const std::string& name,
                                                   const std::string& new_name);

// Moves the collection folder `name` of `store` to `home_trash`'s desktop trash.
std::expected<std::string, std::string> delete_collection(const std::filesystem::path& store,
                                                          const std::string& name,
                                                          const std::filesystem::path& home_trash);

// The same for the user's store and the desktop's trash.
std::expected<std::string, std::string> delete_collection(const std::string& name);

}  // namespace torvane::importer
