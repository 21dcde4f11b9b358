// SPDX-License-Identifier: MIT
// Puts a collection's bundle into the game's asset folder after backing up the bundle in
// place; takes it out again, or restores the game's own bundle from the Restore collection.
#pragma once

#include <algorithm>
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalogue/catalogue.h"
#include "core/state/status.h"
#include "core/support/errors.h"
#include "core/support/events.h"
#include "core/support/json.h"
#include "core/support/stop.h"

namespace torvane::installer {

// The answer of a successful install, from the store or from a hosted download.
struct InstallResult {
  // Always true: a failed install answers with an Error, never with a record.
  bool success = true;
  // Shown to the user unchanged.
  std::string message;
  // The name exactly as passed in, for the page's success log line.
  std::optional<std::string> installed_collection;
};

inline void to_json(Json& json, const InstallResult& result) {
  json = Json::object();
  json["success"] = result.success;
  json["message"] = result.message;
  json["installed_collection"] = json_or_null(result.installed_collection);
}

namespace detail {
constexpr std::string_view backup_suffix = ".backup";
constexpr auto backup_name = [] {
  std::array<char, catalogue::bundle_file_name.size() + backup_suffix.size()> name{};
  std::ranges::copy(backup_suffix,
                    std::ranges::copy(catalogue::bundle_file_name, name.begin()).out);
  return name;
}();
}  // namespace detail

// Beside the game bundle: the bundle that was in place before the latest install or restore.
inline constexpr std::string_view backup_file_name(detail::backup_name.data(),
                                                   detail::backup_name.size());

// An install waits a while for another change to the same game folder, then gives up.
inline constexpr std::string_view install_busy_text = "Another installation is already in progress";
// Removal and restore answer at once on the main thread when the folder is busy.
inline constexpr std::string_view change_busy_text =
    "Another change to this game folder is in progress";
// A removal's answer when the bundle in place is no collection: nothing was changed.
inline constexpr std::string_view no_collection_text =
    "The game's own bundle is in place; there is no collection to remove";

// Restore's answer when the game's own bundle is in place and the store has no Restore
// collection: no kept copy ever replaces it.
inline constexpr std::string_view games_bundle_in_place_text =
    "The game's own bundle is already in place";

// Created and deleted at once by every install, to learn whether the folder is writable.
inline constexpr std::string_view write_probe_name = ".write_test_fm26";

// The installer's store search: the catalogue's candidates, with those beside the
// executable tried from the folder holding the application bundle inwards. Prints nothing.
std::expected<std::filesystem::path, Error> locate_collection_store(
    const std::optional<std::filesystem::path>& executable = catalogue::executable_folder());

// The folder of collection `name`: in the located store, else in the user's own store,
// where added collections go. "Collection directory not found: {name}" when neither has it.
std::expected<std::filesystem::path, Error> find_collection_folder(const std::string& name);

// Backs up the game bundle in `install_directory` (and keeps the game's own bundle once per
// game build), then copies the collection's bundle from its store folder over it. `events` carries
// the progress of a hosted download. Once `stop` is requested, the install ends with an
// error of kind cancelled, "Download cancelled" (while downloading) or "Cancelled" (at any
// other step), at its next long step, leaving the game bundle as it was.
std::expected<InstallResult, Error> install_collection(
    std::string_view collection_name, const std::filesystem::path& install_directory,
    EventSink& events, StopToken stop = {});

// Takes a collection out of the game folder: puts the backup back over it, or deletes it
// when there is no backup. Acts only when the bundle in place is a collection (named by the
// folder's state or matching a bundle of the stores); otherwise changes nothing and answers
// no_collection_text. A damaged backup, or the game's bundle of an older build, is never
// put back. Tries the folder's lock once.
std::expected<std::string, Error> remove_installed_collection(
    const std::filesystem::path& install_directory);

// Backs up the game bundle, then copies the Restore collection's bundle over it; without a
// Restore collection, the game's own bundle kept beside it, when it fits the game's build.
// The game's own bundle in place (one that matches no collection) is never overwritten by a
// kept copy. Tries the folder's lock once.
std::expected<std::string, Error> restore_original(const std::filesystem::path& install_directory);

// Refuses a bundle to be added as a collection when it holds the game's own bundle: the one
// in place (matching no collection) or the one kept beside it.
inline constexpr std::string_view games_own_bundle_text =
    "This is the game's own bundle; Torvane already keeps it for Restore Original";
std::expected<void, Error> refuse_games_own_bundle(const std::filesystem::path& install_directory,
                                                   const std::filesystem::path& bundle);

// What the game folder holds, told from its files against the stores' collections.
state::InstallStatus get_install_status(const std::filesystem::path& install_directory);

}  // namespace torvane::installer
