// SPDX-License-Identifier: MIT
#include "core/state/status.h"

#include "core/state/presence.h"
#include "core/support/files.h"

namespace torvane::state {
namespace fs = std::filesystem;

// Builds the folder's install status from what its files are and what its state records, and
// writes it as JSON. get_install_status opens a read-only FolderChange over the bundle and the
// collections, then takes from it what is in place, the recorded bundle entry and the kept
// original. The state is the first that fits, in this order: no bundle, no identity for the file,
// a collection in place, a recorded collection that is no longer there, or else the game's own
// bundle. to_json writes every field, with null for each empty optional.
void to_json(Json& json, const InstallStatus& status) {
  json = Json::object();
  json["state"] = status.state;
  json["collection"] = json_or_null(status.collection);
  json["gameBuild"] = json_or_null(status.game_build);
  json["recordedBuild"] = json_or_null(status.recorded_build);
  json["originalKept"] = status.original_kept;
  json["originalBuild"] = json_or_null(status.original_build);
  json["replacedBy"] = json_or_null(status.replaced_by);
  json["bundleKey"] = json_or_null(status.bundle_key);
  json["bundleSize"] = json_or_null(status.bundle_size);
  json["game"] = status.game;
}

InstallStatus get_install_status(const fs::path& game_bundle,
                                 std::vector<CollectionFile> collections) {
  const FolderChange folder(game_bundle, std::move(collections), FolderChange::Access::read_only);
  const Held& in_place = folder.in_place();
  const auto& recorded = folder.state().bundle;
  InstallStatus status;
  status.game = game_presence(game_bundle);
  status.game_build = folder.game_build();
  status.original_kept = folder.original().kind == Held::Kind::game && folder.original().file;
  if (status.original_kept) status.original_build = folder.original().build;
  if (in_place.file) {
    const FileIdentity& file = *in_place.file;
    // Device 2049, inode 17, size 1000 and mtime 5 ns give "2049:17:1000:5"; any change to the
    // file in place gives a new key.
    status.bundle_key = std::to_string(file.device) + ":" + std::to_string(file.inode) + ":" +
                        std::to_string(file.size) + ":" + std::to_string(file.mtime_ns);
    status.bundle_size = file.size;
  }

  if (!path_exists(game_bundle)) {
    status.state = "none";
  } else if (!in_place.file) {
    status.state = "unknown";
  } else if (in_place.kind == Held::Kind::collection) {
    status.state = "collection";
    status.collection = in_place.collection;
    status.recorded_build = in_place.build;
  } else if (recorded && recorded->collection) {
    status.state = "replaced";
    status.collection = recorded->collection;
    status.recorded_build = recorded->build;
    // Only when both builds are known and differ; an unknown build on either side counts as a file
    // check.
    const bool build_changed =
        recorded->build && status.game_build && recorded->build != status.game_build;
    status.replaced_by = build_changed ? "update" : "file_check";
  } else {
    status.state = "game";
  }
  return status;
}

}  // namespace torvane::state
