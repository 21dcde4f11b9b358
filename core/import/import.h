// SPDX-License-Identifier: MIT
// Adding a collection to the user's store from a bundle file or an archive, and taking one
// out of it again (to the desktop's trash). A collection appears in the store complete or
// not at all.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bundle/bundle.h"
#include "core/import/unpack.h"
#include "core/support/errors.h"
#include "core/support/events.h"
#include "core/support/json.h"
#include "core/support/stop.h"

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

// A collection written into the store's hidden staging place and not listed yet: the player
// sees what was found and then adds it under a name or lets it go.
struct Staged {
  // Names the staged collection for `publish_staged` and `discard_staged`.
  std::string id;
  // The name the file suggests.
  std::string name;
  // The picture the archive gave it, to show before it is added.
  std::optional<std::filesystem::path> preview;
  bundle::BundleInfo bundle;
};

using StageAnswer = std::variant<Staged, Choice>;

void to_json(Json& json, const Imported& imported);
// {"choose": [{"entry": "Windows/boots.bundle", "system": "Windows"}, ...]}, the system
// null when unknown.
void to_json(Json& json, const Choice& choice);
void to_json(Json& json, const Staged& staged);
Json answer_json(const ImportAnswer& answer);
Json answer_json(const StageAnswer& answer);

// Refuses a bundle that must not become a collection, with the reason.
using BundleCheck = std::function<std::expected<void, Error>(const std::filesystem::path& bundle)>;

struct ImportRequest {
  std::filesystem::path file;
  // The collection's name; the file's name without its extensions when absent.
  std::optional<std::string> name;
  // Which bundle of an archive with several.
  std::optional<std::string> entry;
  // The file's name in messages, when its own name means nothing to the user (a download
  // kept under a hash).
  std::optional<std::string> shown_as = {};
  // Asked about the bundle before it is added: the game's own bundle is never a collection.
  // Empty: every bundle may be added.
  BundleCheck check_bundle = {};
};

// Imports into `store`, creating it when missing, with `import-progress` events. Once `stop`
// is requested, the import ends with cancelled_step_error() and adds nothing.
std::expected<ImportAnswer, Error> import_collection(const std::filesystem::path& store,
                                                     const ImportRequest& request,
                                                     EventSink& events, StopToken stop = {});

// Writes the collection into `store`'s hidden staging place, creating the store when missing,
// with `import-progress` events. Nothing is listed until `publish_staged`.
std::expected<StageAnswer, Error> stage_collection(const std::filesystem::path& store,
                                                   const ImportRequest& request, EventSink& events);

// Lists the staged collection `id` of `store` under `name`, by the rules of a new name; with
// `replace`, in place of the collection `name`, whose version becomes the previous one.
std::expected<void, Error> publish_staged(const std::filesystem::path& store, std::string_view id,
                                          const std::string& name, bool replace = false);

// Deletes the staged collection `id` of `store` outright: it never reached the store's list,
// so nothing goes to the trash. One already gone is no error.
std::expected<void, Error> discard_staged(const std::filesystem::path& store, std::string_view id);

// The user's own store: where imports go and the only store anything is deleted from.
std::expected<std::filesystem::path, Error> user_store();

// Imports into the user's store.
std::expected<ImportAnswer, Error> import_collection(const ImportRequest& request,
                                                     EventSink& events, StopToken stop = {});

// The same three in the user's store.
std::expected<StageAnswer, Error> stage_collection(const ImportRequest& request, EventSink& events);
std::expected<void, Error> publish_staged(std::string_view id, const std::string& name,
                                          bool replace = false);
std::expected<void, Error> discard_staged(std::string_view id);

// Renames the collection folder `name` of `store` to `new_name`, under the rules of a new
// name; never over another folder.
std::expected<void, Error> rename_collection(const std::filesystem::path& store,
                                             const std::string& name, const std::string& new_name);

// The same in the user's store.
std::expected<void, Error> rename_collection(const std::string& name, const std::string& new_name);

// Moves the collection folder `name` of `store` to `home_trash`'s desktop trash.
std::expected<std::string, Error> delete_collection(const std::filesystem::path& store,
                                                    const std::string& name,
                                                    const std::filesystem::path& home_trash);

// The same for the user's store and the desktop's trash.
std::expected<std::string, Error> delete_collection(const std::string& name);

}  // namespace torvane::importer
