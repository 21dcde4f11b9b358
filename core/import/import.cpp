// SPDX-License-Identifier: MIT
#include "core/import/import.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>

#include "core/bundle/compatibility.h"
#include "core/catalogue/catalogue.h"
#include "core/import/names.h"
#include "core/import/staging.h"
#include "core/import/trash.h"
#include "core/import/unpack.h"
#include "core/import/versions.h"
#include "core/platform/platform.h"
#include "core/support/errors.h"
#include "core/support/file_system.h"
#include "core/support/files.h"
#include "core/support/folders.h"
#include "core/support/text.h"

namespace torvane::importer {
namespace fs = std::filesystem;
namespace {

// Progress is a percentage rounded down to one decimal, and a zero total counts as complete. For
// example, 1 byte of 3 gives 33.333…, and floor(333.33) / 10 gives 33.3.
void emit_progress(EventSink& events, std::string_view status, std::uint64_t bytes,
                   std::uint64_t total) {
  const double progress =
      total == 0 ? 100.0 : static_cast<double>(bytes) * 100.0 / static_cast<double>(total);
  events.emit(progress_event, Json{{"status", status},
                                   {"progress", std::floor(progress * 10) / 10},
                                   {"bytes", bytes},
                                   {"total", total}});
}

// The name used in messages: `shown_as` when given, else the file's own name.
std::string file_label(const ImportRequest& request) {
  return request.shown_as.value_or(request.file.filename().string());
}

// Only metadata is read, so a FIFO given as the file never blocks.
std::expected<std::uint64_t, Error> regular_file_size(const ImportRequest& request) {
  // stat follows symbolic links, so a link to a regular file is accepted. A directory, FIFO or
  // device is refused with "is not a file".
  struct stat info {};
  if (::stat(request.file.c_str(), &info) != 0) {
    return std::unexpected("Error reading " + file_label(request) + ": " + os_error_text(errno));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(file_label(request) + " is not a file");
  return static_cast<std::uint64_t>(info.st_size);
}

// The system of the game build that Steam runs here, by the name of its asset folder.
std::optional<std::string> game_system() {
  // The platform is derived from the name of the game's asset folder and then narrowed to its
  // family. A folder that platform_of_folder does not recognise gives no system.
  const auto id =
      bundle::platform_of_folder(platform::current_places().game_asset_subpath.filename().string());
  return id ? bundle::platform_family(*id) : std::nullopt;
}

// Asks when the pack leaves the choice open: two bundles built for the game's system, or
// several and none of them.
bool choice_is_open(const Unpacked& unpacked) {
  // A single bundle never opens a choice. For example, three bundles with fitting 1 settle on that
  // one, two bundles with fitting 2 ask, and two with fitting 0 ask.
  return unpacked.bundles.size() > 1 && unpacked.fitting != 1;
}

bool starts_as_bundle(const fs::path& file) {
  // At most 8 bytes are read, and only the gcount() bytes actually read are tested. A short or
  // unreadable file passes fewer or none.
  std::ifstream in(file, std::ios::binary);
  std::array<char, 8> head{};
  in.read(head.data(), head.size());
  return bundle::has_bundle_signature(std::as_bytes(std::span(head.data(), in.gcount())));
}

std::unexpected<Error> cancelled() {
  return std::unexpected(cancelled_step_error());
}

// A bundle file as it is: cloned where the store's file system shares blocks with it.
std::expected<void, Error> take_plain_bundle(const fs::path& file, std::uint64_t size,
                                             const fs::path& folder, const Limits& limits,
                                             const CopyProgress& progress, const StopToken& stop) {
  // `size` is the size stat gave in start_import, so an oversized bundle is refused before any
  // copy begins.
  if (size > limits.bundle_bytes) {
    return std::unexpected(bundle_too_large(limits.bundle_bytes));
  }
  if (auto copied = replace_with_copy(file, folder / catalogue::bundle_file_name, stop, progress);
      !copied) {
    // A copy that fails once stop is requested reports the cancellation, not the write error it
    // caused.
    if (stop.stop_requested()) return cancelled();
    return prefixed_error("Error writing the collection: ", copied);
  }
  return {};
}

std::expected<void, Error> check(const ImportRequest& request, const fs::path& bundle,
                                 const StopToken& stop) {
  // An empty check lets every bundle through.
  if (!request.check_bundle) return {};
  auto checked = request.check_bundle(bundle);
  // A stop requested while the check ran wins over the check's own answer, even a refusal.
  if (stop.stop_requested()) return cancelled();
  return checked;
}

// What a staged file turned out to hold.
struct Found {
  // The picture's file name in the staging folder.
  std::optional<std::string> preview;
  bundle::BundleInfo bundle;
};

// Writes the collection of `request.file` into `staging`, or answers which bundle to take.
std::expected<std::variant<Found, Choice>, Error> fill(const Staging& staging,
                                                       const ImportRequest& request,
                                                       std::uint64_t size, EventSink& events,
                                                       const StopToken& stop) {
  const Limits limits;
  Found found;
  // Both paths leave the bundle here, and it is inspected at the end.
  const fs::path bundle = staging.folder() / catalogue::bundle_file_name;
  // A file that starts with a bundle signature is copied as it is; anything else goes to
  // unpack_archive as an archive.
  if (starts_as_bundle(request.file)) {
    // Checked where it is, before a byte of it is copied.
    if (auto usable = check(request, request.file, stop); !usable)
      return std::unexpected(usable.error());
    // The count is clamped to `size` in case the file grows while it is being copied.
    const auto copied = [&](std::uint64_t bytes) {
      emit_progress(events, "importing", std::min(bytes, size), size);
    };
    if (auto taken = take_plain_bundle(request.file, size, staging.folder(), limits, copied, stop);
        !taken) {
      return std::unexpected(taken.error());
    }
  } else {
    // The requested entry and the game's system guide which bundle unpack_archive writes; its
    // progress carries its own total.
    const auto unpacked = unpack_archive(
        request.file, {request.entry, game_system()}, staging.folder(),
        [&](std::uint64_t bytes, std::uint64_t total) {
          emit_progress(events, "importing", bytes, total);
        },
        limits, stop);
    if (!unpacked) return std::unexpected(unpacked.error());
    // A stop that came after the archive's last read is still the answer: neither a choice
    // nor a missing bundle is told to a player who pressed Cancel.
    if (stop.stop_requested()) return cancelled();
    if (unpacked->bundles.empty()) {
      return std::unexpected("No Unity asset bundle found in " + file_label(request));
    }
    // A choice is offered only when no entry was named. With an entry, a bundle that was not
    // written means no entry of that name exists.
    if (!request.entry && choice_is_open(*unpacked)) return Choice{unpacked->bundles};
    if (!unpacked->bundle_written) {
      return std::unexpected("No Unity asset bundle named " + *request.entry + " in " +
                             file_label(request));
    }
    // Only an archive can give a picture; a plain bundle never has one.
    found.preview = unpacked->preview;
    // Here the check runs on the unpacked copy, since the archive itself is not a bundle.
    if (auto usable = check(request, bundle, stop); !usable) return std::unexpected(usable.error());
  }
  // This last stop check keeps a cancelled import from spending time inspecting the bundle.
  if (stop.stop_requested()) return cancelled();
  auto info = bundle::inspect_bundle(bundle);
  if (!info) return std::unexpected(info.error());
  found.bundle = std::move(*info);
  return found;
}

// An import under way: the file's size, the collection's name and its staging folder. A name
// for the list at once must be free; a staged one is only a suggestion the player may edit.
struct Started {
  std::uint64_t size;
  std::string name;
  Staging staging;
};

// Order matters here. The file's size comes first, so a missing or non-regular file fails before
// the store is created. The name is checked before any staging folder exists. The "starting" event
// is sent only once the staging folder is ready.
std::expected<Started, Error> start_import(const fs::path& store, const ImportRequest& request,
                                           EventSink& events, bool name_must_be_free) {
  const auto size = regular_file_size(request);
  if (!size) return std::unexpected(size.error());
  // An explicit name is used as given; otherwise name_from_file derives one from the file's name.
  std::string name = request.name.value_or(name_from_file(request.file));
  if (const auto ec = create_private_folders(store); ec) {
    return std::unexpected("Error creating the collection store: " + os_error_text(ec));
  }
  if (name_must_be_free) {
    if (auto usable = check_new_name(store, name); !usable) return std::unexpected(usable.error());
  }
  sweep_stale_staging(store);
  auto staging = Staging::create(store);
  if (!staging) return std::unexpected(staging.error());
  emit_progress(events, "starting", 0, *size);
  return Started{*size, std::move(name), std::move(*staging)};
}

// Reads the file into a new staging folder and hands what it holds to `finish`, unless an
// archive with several bundles first asks which one.
template <typename Answer, typename Finish>
std::expected<Answer, Error> read_into_staging(const fs::path& store, const ImportRequest& request,
                                               EventSink& events, bool name_must_be_free,
                                               const StopToken& stop, Finish finish) {
  // A stop already requested ends the call before the store or any staging folder is touched.
  if (stop.stop_requested()) return cancelled();
  auto started = start_import(store, request, events, name_must_be_free);
  if (!started) return std::unexpected(started.error());
  auto filled = fill(started->staging, request, started->size, events, stop);
  if (!filled) return std::unexpected(filled.error());
  // A choice is returned without calling `finish`. The staging folder, held in `started`, goes
  // with it as this returns.
  if (auto* choice = std::get_if<Choice>(&*filled)) return std::move(*choice);
  auto answer = finish(*started, std::get<Found>(*filled));
  // "completed" is sent only when `finish` succeeded, and it reports the full size.
  if (answer) emit_progress(events, "completed", started->size, started->size);
  return answer;
}

}  // namespace

void to_json(Json& json, const Imported& imported) {
  json = Json{{"name", imported.name}, {"preview", imported.preview}, {"bundle", imported.bundle}};
}

void to_json(Json& json, const Choice& choice) {
  Json entries = Json::array();
  for (const FoundBundle& found : choice.entries) {
    // json_or_null writes null for a bundle whose system is unknown.
    entries.push_back(Json{{"entry", found.entry}, {"system", json_or_null(found.system)}});
  }
  json = Json{{"choose", std::move(entries)}};
}

void to_json(Json& json, const Staged& staged) {
  json = Json{{"staged", staged.id},
              {"name", staged.name},
              {"preview", staged.preview ? Json(path_text(*staged.preview)) : Json(nullptr)},
              {"bundle", staged.bundle}};
}

Json answer_json(const ImportAnswer& answer) {
  // Each alternative of the variant is converted through its own to_json.
  return std::visit([](const auto& value) { return Json(value); }, answer);
}

Json answer_json(const StageAnswer& answer) {
  return std::visit([](const auto& value) { return Json(value); }, answer);
}

// The name must be free before anything is read; publish then lists the staged folder under that
// name.
std::expected<ImportAnswer, Error> import_collection(const fs::path& store,
                                                     const ImportRequest& request,
                                                     EventSink& events, StopToken stop) {
  return read_into_staging<ImportAnswer>(
      store, request, events, true, stop,
      [](Started& started, Found& found) -> std::expected<ImportAnswer, Error> {
        if (auto published = started.staging.publish(started.name); !published) {
          return std::unexpected(published.error());
        }
        return Imported{started.name, found.preview.has_value(), std::move(found.bundle)};
      });
}

std::expected<StageAnswer, Error> stage_collection(const fs::path& store,
                                                   const ImportRequest& request,
                                                   EventSink& events) {
  // Staging takes no stop token, so it always runs to its end. Its name need not be free, because
  // the player can still change it before publish_staged.
  return read_into_staging<StageAnswer>(
      store, request, events, false, StopToken(),
      [](Started& started, Found& found) -> std::expected<StageAnswer, Error> {
        Staging& staging = started.staging;
        std::optional<fs::path> preview;
        // The preview is given as a full path inside the staging folder, so the page can show it
        // before the collection is added.
        if (found.preview) preview = staging.folder() / *found.preview;
        Staged staged{staging.id(), started.name, std::move(preview), std::move(found.bundle)};
        // Without keep(), the staging folder would go with `started` as read_into_staging returns,
        // and the id would name nothing.
        staging.keep();
        return staged;
      });
}

std::expected<void, Error> publish_staged(const fs::path& store, std::string_view id,
                                          const std::string& name, bool replace) {
  // The name and its place are checked before the staging folder is reopened. A refused name
  // therefore leaves the staged collection in place for another try.
  if (auto usable = check_place(store, name, replace); !usable) {
    return std::unexpected(usable.error());
  }
  auto staging = Staging::reopen(store, id);
  if (!staging) return std::unexpected(staging.error());
  if (!replace) return staging->publish(name);
  // The replaced version ends in the staging folder, which goes with `staging`.
  sync_folder(staging->folder());
  return put_in_place(store, name, staging->folder(), true);
}

// This always succeeds.
std::expected<void, Error> discard_staged(const fs::path& store, std::string_view id) {
  // Reopened, the folder goes with the object; one that cannot be reopened is already gone.
  Staging::reopen(store, id);
  return {};
}

std::expected<fs::path, Error> user_store() {
  // Some systems have no store, and then every operation on the user's store fails with this text.
  auto store = platform::current_places().first_start_store;
  if (!store) return std::unexpected("This system has no collection store for added collections");
  return *store;
}

std::expected<ImportAnswer, Error> import_collection(const ImportRequest& request,
                                                     EventSink& events, StopToken stop) {
  const auto store = user_store();
  if (!store) return std::unexpected(store.error());
  return import_collection(*store, request, events, stop);
}

std::expected<StageAnswer, Error> stage_collection(const ImportRequest& request,
                                                   EventSink& events) {
  const auto store = user_store();
  if (!store) return std::unexpected(store.error());
  return stage_collection(*store, request, events);
}

std::expected<void, Error> publish_staged(std::string_view id, const std::string& name,
                                          bool replace) {
  const auto store = user_store();
  if (!store) return std::unexpected(store.error());
  return publish_staged(*store, id, name, replace);
}

std::expected<void, Error> discard_staged(std::string_view id) {
  const auto store = user_store();
  if (!store) return std::unexpected(store.error());
  return discard_staged(*store, id);
}

std::expected<void, Error> rename_collection(const fs::path& store, const std::string& name,
                                             const std::string& new_name) {
  // The old name is checked before the equality test, so renaming an invalid name to itself is
  // still refused.
  if (auto usable = check_folder_name(name); !usable) return std::unexpected(usable.error());
  if (new_name == name) return {};
  // Interrupted exchanges under both names are finished first, so neither leftover stands in the
  // way of the rename. The new name's is finished only when that name passes check_folder_name.
  finish_interrupted_exchange(store, name);
  if (check_folder_name(new_name)) finish_interrupted_exchange(store, new_name);
  if (auto usable = check_new_name(store, new_name); !usable) {
    return std::unexpected(usable.error());
  }
  const fs::path from = store / name, to = store / new_name;
  if (const int error = rename_without_replacing(from, to)) {
    // EEXIST can still come after check_new_name, since another folder may appear between the
    // check and the rename.
    if (error == EEXIST)
      return std::unexpected("A collection named " + new_name + " already exists");
    if (error == ENOENT) {
      return std::unexpected("No collection named " + name + " in your collection store");
    }
    return std::unexpected("Error renaming the collection: " + os_error_text(error));
  }
  // The previous version follows only after the folder itself has moved.
  rename_old_version(store, name, new_name);
  return {};
}

std::expected<void, Error> rename_collection(const std::string& name, const std::string& new_name) {
  const auto store = user_store();
  if (!store) return std::unexpected(store.error());
  return rename_collection(*store, name, new_name);
}

// The name is checked before any path is built from it. Interrupted exchanges are finished before
// the folder's existence is tested. The previous version is trashed only after the collection
// itself has moved.
std::expected<std::string, Error> delete_collection(const fs::path& store, const std::string& name,
                                                    const fs::path& home_trash) {
  if (auto usable = check_folder_name(name); !usable) return std::unexpected(usable.error());
  finish_interrupted_exchange(store, name);
  const fs::path folder = store / name;
  // A folder, or a link to one as the catalogue lists it; a link goes to the trash itself.
  struct stat info {};
  // stat follows links, so a link to a folder counts as a collection; a dangling link or a plain
  // file does not.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::unexpected("No collection named " + name + " in your collection store");
  }
  if (auto trashed = move_to_trash(folder, home_trash); !trashed) {
    return std::unexpected(trashed.error());
  }
  trash_old_version(store, name, home_trash);
  return "Collection " + name + " moved to the trash";
}

// Both the store and the desktop trash must exist; without either, nothing is touched.
std::expected<std::string, Error> delete_collection(const std::string& name) {
  const auto store = user_store();
  if (!store) return std::unexpected(store.error());
  const auto trash = platform::current_places().home_trash;
  if (!trash) return std::unexpected("This system has no trash for deleted collections");
  return delete_collection(*store, name, *trash);
}

}  // namespace torvane::importer
