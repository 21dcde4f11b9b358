// SPDX-License-Identifier: MIT
#include "shell/commands.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "build_settings.h"
#include "core/bundle/bundle.h"
#include "core/catalogue/catalogue.h"
#include "core/download/download.h"
#include "core/import/from_address.h"
#include "core/import/import.h"
#include "core/import/updates.h"
#include "core/import/versions.h"
#include "core/installer/check.h"
#include "core/installer/installer.h"
#include "core/location/install_directory.h"
#include "core/settings/settings.h"
#include "core/support/log.h"
#include "core/support/text.h"
#include "core/update/check.h"
#include "shell/openers.h"

namespace torvane::shell {
namespace {

// A void success becomes JSON null, and the error passes through unchanged.
Answer null_or_error(std::expected<void, Error> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return Json(nullptr);
}

// The error passes through; otherwise the optional text goes to `json_or_null`.
Answer text_or_null(std::expected<std::optional<std::string>, Error> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return json_or_null(*outcome);
}

// Requires `T` to convert to Json; the error passes through unchanged.
template <typename T>
Answer json_or_error(std::expected<T, Error> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return Json(*outcome);
}

// An import's answer as the page reads it: the collection, or the bundles to choose from.
template <typename Found>
Answer import_answer(std::expected<Found, Error> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return importer::answer_json(*outcome);
}

// The stop requests alive now, each of one install or addition, queued or running.
std::mutex requests_mutex;
// Raw pointers to the `source_` of each live StopRequest. Its constructor adds the pointer and its
// destructor removes it under `requests_mutex`, before the member is destroyed, so
// `cancel_running_installs` never reaches a dead source.
std::set<StopSource*> stop_requests;

// Row values: v[0] collectionName and v[1] installDirectory, both required, so dereferencing them
// is valid.
Answer install(const Values& v, EventSink& events, StopToken stop) {
  return json_or_error(installer::install_collection(*v[0], *v[1], events, stop));
}

// The game's own bundle of the game folder the window shows is never added as a collection.
importer::BundleCheck not_the_games_own() {
  // When no game folder is found, an empty BundleCheck is returned. Otherwise the folder is copied
  // into the closure, so the check stays usable after this call returns.
  const auto folder = location::find_install_directory();
  if (!folder) return {};
  return [folder = std::filesystem::path(*folder)](const std::filesystem::path& bundle) {
    return installer::refuse_games_own_bundle(folder, bundle);
  };
}

// Row values: v[0] path, v[1] name, v[2] entry, v[3] replace. When `replace` is given, it fills
// the name slot and the given name is not used.
Answer import(const Values& v, EventSink& events) {
  // `replace` names the collection the file takes the place of.
  if (!v[3]) {
    return import_answer(
        importer::import_collection({*v[0], v[1], v[2], {}, not_the_games_own()}, events));
  }
  const auto store = importer::user_store();
  if (!store) return std::unexpected(store.error());
  return import_answer(importer::import_into_place(
      *store, {*v[0], v[3], v[2], {}, not_the_games_own()}, true, events));
}

// Row values: url, name, sha256, entry, replace. A given `replace` takes the name slot, and the
// final flag records that it was given.
Answer add_from_url(const Values& v, EventSink& events, StopToken stop) {
  // `replace` names the collection the addition takes the place of.
  return import_answer(importer::add_collection_from_url(
      {*v[0], v[4] ? v[4] : v[1], v[2], v[3], not_the_games_own(), v[4].has_value()}, events,
      stop));
}

// Runs `job` on the user's store.
template <typename Job>
Answer in_user_store(Job job) {
  // A missing user store ends the call with its error before `job` runs. The job's value is then
  // moved into a Json.
  const auto store = importer::user_store();
  if (!store) return std::unexpected(store.error());
  auto answer = job(*store);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Json(std::move(*answer));
}

// Not stoppable: Cancel belongs to the job under the progress overlay, and a check it
// stopped would leave the cards without their signs until the next day's check.
Answer check_updates(const Values& v, EventSink& events) {
  // The optional collection name goes on exactly as decoded, absent included.
  return in_user_store([&](const std::filesystem::path& store) {
    return importer::check_collection_updates(store, v[0], events);
  });
}

Answer update(const Values& v, EventSink& events, StopToken stop) {
  return in_user_store([&](const std::filesystem::path& store) {
    return importer::update_collection(store, *v[0], events, {}, stop);
  });
}

// Row values are url, name, sha256, but `offer_for_link` takes the name before the url. The answer
// repeats the name next to the offer text.
Answer link_offer(const Values& v, EventSink&) {
  return in_user_store([&](const std::filesystem::path& store) -> std::expected<Json, Error> {
    const auto offer = importer::offer_for_link(store, *v[1], *v[0], v[2]);
    return Json{{"offer", importer::offer_text(offer)}, {"collectionName", *v[1]}};
  });
}

// A replacement killed halfway is mended first, so its collection is listed.
Answer list_collections(const Values&, EventSink&) {
  // Mending runs only when the user store is found. Without a store the listing still goes ahead.
  if (const auto store = importer::user_store()) importer::finish_interrupted_exchanges(*store);
  return json_or_error(catalogue::get_available_collections());
}

// clang-format off
const std::vector<Command> table = {
  {"get_current_version", {}, Runs::main,
   [](const Values&, EventSink&) -> Answer { return Json(build::version); }},
  {"check_for_updates", {}, Runs::task,
   [](const Values&, EventSink&) { return json_or_error(update::check_for_updates()); }},
  {"get_default_install_directory", {}, Runs::task,
   [](const Values&, EventSink&) { return json_or_error(location::get_default_install_directory()); }},
  {"get_steam_debug_info", {}, Runs::task,
   [](const Values&, EventSink&) -> Answer { return Json(location::get_steam_debug_info()); }},
  {"load_custom_install_directory", {}, Runs::main,
   [](const Values&, EventSink&) { return text_or_null(settings::load_custom_install_directory()); }},
  {"save_custom_install_directory", {{"installDirectory"}}, Runs::main,
   [](const Values& v, EventSink&) { return null_or_error(settings::save_custom_install_directory(*v[0])); }},
  {"load_selected_collection", {}, Runs::main,
   [](const Values&, EventSink&) { return text_or_null(settings::load_selected_collection()); }},
  {"save_selected_collection", {{"collection", true}}, Runs::main,
   [](const Values& v, EventSink&) { return null_or_error(settings::save_selected_collection(v[0])); }},
  {"get_available_collections", {}, Runs::task, list_collections},
  {"get_collections_directory", {}, Runs::main,
   [](const Values&, EventSink&) { return json_or_error(catalogue::get_collections_directory()); }},
  {"install_collection", {{"collectionName"}, {"installDirectory"}}, Runs::task,
   install, installer::install_busy_text},
  {"inspect_bundle", {{"path"}}, Runs::task,
   [](const Values& v, EventSink&) { return json_or_error(bundle::inspect_bundle(*v[0])); }},
  {"check_collection", {{"collectionName"}, {"installDirectory"}}, Runs::task,
   [](const Values& v, EventSink&) { return json_or_error(installer::check_collection(*v[0], *v[1])); }},
  {"cancel_download", {}, Runs::main,
   [](const Values&, EventSink&) -> Answer { cancel_running_installs(); return Json(nullptr); }},
  {"remove_installed_collection", {{"installDirectory"}}, Runs::task,
   [](const Values& v, EventSink&) { return json_or_error(installer::remove_installed_collection(*v[0])); }},
  {"restore_original", {{"installDirectory"}}, Runs::task,
   [](const Values& v, EventSink&) { return json_or_error(installer::restore_original(*v[0])); }},
  {"get_install_status", {{"installDirectory"}}, Runs::task,
   [](const Values& v, EventSink&) -> Answer { return Json(installer::get_install_status(*v[0])); }},
  {"import_collection", {{"path"}, {"name", true}, {"entry", true}, {"replace", true}}, Runs::task,
   import},
  {"check_web_address", {{"url"}}, Runs::main,
   [](const Values& v, EventSink&) -> Answer {
     // Success returns the checked url and its host, the same two fields the page gets for a link.
     const auto address = importer::check_web_address(*v[0]);
     if (!address) return std::unexpected(address.error());
     return Json{{"url", address->url}, {"host", address->host}}; }},
  {"stage_collection", {{"path"}, {"name", true}, {"entry", true}}, Runs::task,
   [](const Values& v, EventSink& events) { return import_answer(importer::stage_collection({*v[0], v[1], v[2], {}, not_the_games_own()}, events)); }},
  {"publish_staged_collection", {{"staged"}, {"name"}, {"replace", true}}, Runs::task,
   [](const Values& v, EventSink&) {
     // `replace` names the collection the staged one takes the place of.
     return null_or_error(importer::publish_staged(*v[0], v[2] ? *v[2] : *v[1], v[2].has_value())); }},
  {"discard_staged_collection", {{"staged"}}, Runs::task,
   [](const Values& v, EventSink&) { return null_or_error(importer::discard_staged(*v[0])); }},
  {"add_collection_from_url", {{"url"}, {"name", true}, {"sha256", true}, {"entry", true}, {"replace", true}}, Runs::task,
   add_from_url, "A collection is already being added from a web address"},
  {"check_collection_updates", {{"collectionName", true}}, Runs::task, check_updates,
   "The updates are already being checked"},
  {"update_collection", {{"collectionName"}}, Runs::task, update,
   "A collection is already being updated"},
  {"get_collection_versions", {{"collectionName"}}, Runs::task,
   [](const Values& v, EventSink&) {
     return in_user_store([&](const auto& store) { return importer::get_collection_versions(store, *v[0]); }); }},
  {"roll_back_collection", {{"collectionName"}}, Runs::task,
   [](const Values& v, EventSink&) {
     return in_user_store([&](const auto& store) { return importer::roll_back_collection(store, *v[0]); }); }},
  {"remove_old_version", {{"collectionName"}}, Runs::task,
   [](const Values& v, EventSink&) {
     return in_user_store([&](const auto& store) { return importer::remove_old_version(store, *v[0]); }); }},
  {"get_link_offer", {{"url"}, {"name"}, {"sha256", true}}, Runs::task, link_offer},
  {"delete_collection", {{"collectionName"}}, Runs::task,
   [](const Values& v, EventSink&) { return json_or_error(importer::delete_collection(*v[0])); }},
  {"rename_collection", {{"collectionName"}, {"newName"}}, Runs::task,
   [](const Values& v, EventSink&) { return null_or_error(importer::rename_collection(*v[0], *v[1])); }},
  {"get_user_collections_directory", {}, Runs::main,
   [](const Values&, EventSink&) -> Answer {
     // A missing user store answers null rather than an error.
     const auto store = importer::user_store();
     return store ? Json(path_text(*store)) : Json(nullptr); }},
  {"open_directory", {{"path"}}, Runs::task,
   [](const Values& v, EventSink&) { return null_or_error(open_directory(*v[0])); }},
  {"open_url", {{"url"}}, Runs::task,
   [](const Values& v, EventSink&) { return null_or_error(open_url(*v[0])); }},
  {"log_message", {{"message"}}, Runs::main,
   [](const Values& v, EventSink&) -> Answer { log_line("Torvane", *v[0]); return Json(nullptr); }},
};
// clang-format on

std::expected<std::optional<std::string>, Error> decode_param(const Command& command,
                                                              const Param& param,
                                                              const Json& args) {
  const auto invalid = [&](std::string_view detail) {
    // For key "path" of `inspect_bundle`, this gives "invalid args `path` for command
    // `inspect_bundle`: " followed by the detail.
    return std::unexpected("invalid args `" + std::string(param.key) + "` for command `" +
                           std::string(command.name) + "`: " + std::string(detail));
  };
  // Args that are not an object are treated as having no keys: each required param fails and each
  // optional one is none.
  const auto found = args.is_object() ? args.find(param.key) : args.end();
  // Null counts as absent only for an optional param. A required key set to null reaches `get`
  // below and fails as a type error.
  if (found == args.end() || (param.optional && found->is_null())) {
    if (param.optional) return std::optional<std::string>();
    return invalid("command " + std::string(command.name) + " missing required key " +
                   std::string(param.key));
  }
  try {
    // Any value that is not a JSON string throws here, numbers and booleans included.
    return std::optional<std::string>(found->get<std::string>());
  } catch (const nlohmann::json::exception& error) {
    // what() starts with the reader's own "[json.exception.type_error.302] " label.
    std::string_view description = error.what();
    // When no "] " is present, the whole message is kept.
    if (const auto label_end = description.find("] "); label_end != std::string_view::npos) {
      description.remove_prefix(label_end + 2);
    }
    return invalid(description);
  }
}

}  // namespace

StopRequest::StopRequest() {
  std::lock_guard lock(requests_mutex);
  stop_requests.insert(&source_);
}

StopRequest::~StopRequest() {
  std::lock_guard lock(requests_mutex);
  stop_requests.erase(&source_);
}

// This also reaches requests whose task still waits for a worker, because the bridge makes them
// when the message arrives.
void cancel_running_installs() {
  std::lock_guard lock(requests_mutex);
  for (StopSource* source : stop_requests) source->request_stop();
}

std::string json_text(const Json& value) {
  // Indent -1 gives text on one line with no added spaces.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::span<const Command> command_table() {
  return table;
}

const Command* find_command(std::string_view name) {
  // A linear scan; if two rows shared a name, the first would win. Returns null for an unknown
  // name.
  const auto found =
      std::ranges::find_if(table, [&](const Command& command) { return command.name == name; });
  return found == table.end() ? nullptr : &*found;
}

std::string not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

// Values follow the order of `params`, which is what the v[0], v[1] indexing in the table relies
// on. The first failing param ends the decoding with its error.
std::expected<Values, Error> decode_args(const Command& command, const Json& args) {
  Values values;
  for (const Param& param : command.params) {
    auto value = decode_param(command, param, args);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

Answer run_command(const Command& command, const Json& args, EventSink& events) {
  // A command that is not stoppable gets a default token and registers nothing.
  if (!command.stoppable()) return run_command(command, args, events, StopToken());
  // On the stack, so Cancel can reach this command only while the call runs; the request
  // unregisters when the call returns.
  const StopRequest request;
  return run_command(command, args, events, request.token());
}

Answer run_command(const Command& command, const Json& args, EventSink& events, StopToken stop) {
  // Decoding comes before any work, so bad args never reach the core function.
  auto values = decode_args(command, args);
  if (!values) return std::unexpected(std::move(values.error()));
  if (const auto* run = std::get_if<StoppableRun>(&command.run))
    return (*run)(*values, events, stop);
  // A plain Run never sees `stop`, so Cancel cannot end it partway.
  return std::get<Run>(command.run)(*values, events);
}

}  // namespace torvane::shell
