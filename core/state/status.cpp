// SPDX-License-Identifier: MIT
#include "core/state/status.h"

#include "core/location/game_folder.h"
#include "core/state/build_id.h"
#include "core/state/change.h"
#include "core/state/record.h"
#include "core/support/files.h"
#include "core/support/log.h"

namespace torvane::state {
namespace fs = std::filesystem;
void to_json(Json& json, const InstallStatus& status) {
  json = Json::object();
  json["state"] = status.state;
  json["collection"] = json_or_null(status.collection);
  json["gameBuild"] = json_or_null(status.game_build);
  json["recordedBuild"] = json_or_null(status.recorded_build);
  json["originalKept"] = status.original_kept;
  json["originalBuild"] = json_or_null(status.original_build);
  json["game"] = status.game;
}

InstallStatus get_install_status(const fs::path& game_bundle) {
  const fs::path folder = game_bundle.parent_path();
  InstallStatus status;
  status.game = location::game_presence(folder);
  status.game_build = game_build_id(folder);
  status.original_kept = is_regular_file_at(kept_original_of(game_bundle));

  std::optional<InstallRecord> record;
  if (auto loaded = load_install_record(folder)) {
    record = std::move(*loaded);
  } else {
    log_line("Warning: Could not read the install record: " + loaded.error());
  }
  if (record) {
    status.recorded_build = record->game_build;
    if (record->original) status.original_build = record->original->build;
  }

  if (!path_exists(game_bundle)) {
    status.state = "none";
  } else if (!record) {
    status.state = "unknown";
  } else if (!record->bundle || !record->bundle->collection) {
    status.state = "game";
  } else {
    status.collection = record->bundle->collection;
    status.state = holds(game_bundle, record->bundle->file) ? "collection" : "replaced";
  }
  return status;
}

}  // namespace torvane::state
