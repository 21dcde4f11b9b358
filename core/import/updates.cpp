// SPDX-License-Identifier: MIT
#include "core/import/updates.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "core/import/from_address.h"
#include "core/import/origin.h"
#include "core/support/errors.h"
#include "core/support/http.h"

namespace torvane::importer {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

// A check reads no file, so it waits less than a download would for an answer.
constexpr std::chrono::milliseconds check_time_limit = 30s;

// A collection and what we know of the file it came from.
struct Target {
  std::string name;
  std::string address;
  download::Validators known;
  std::uint64_t size = 0;
  std::string head_sha256;
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The host of an absolute web address, in its ASCII form; none for a relative one.
std::optional<std::string> host_of(std::string_view url) {
  auto address = http::web_address(url);
  if (!address) return std::nullopt;
  return std::move(address->host);
}

// A redirect may lead elsewhere on the address's own host, and from a landing page of the
// file host to its download servers; a check sent anywhere else is refused.
bool stays_on_site(std::string_view address, std::string_view next,
                   const download::FileHost& host) {
  const auto next_host = host_of(next);
  if (!next_host) return !next.starts_with("//") && next.find("://") == std::string_view::npos;
  const auto own = host_of(address);
  if (own && equal_ignoring_case(*own, *next_host)) return true;
  return http::host_within(address, host.domain) && http::host_within(next, host.domain);
}

// `refused` is set when a redirect was refused, which fails the request like a lost
// connection would.
download::Options check_options(download::Options options, const std::string& address,
                                bool& refused) {
  options.client.time_limit = std::min(options.client.time_limit, check_time_limit);
  options.stall_limit = std::min(options.stall_limit, check_time_limit);
  options.client.allow_redirect = [address, host = options.host, &refused](std::string_view next) {
    refused = !stays_on_site(address, next, host);
    return !refused;
  };
  return options;
}

// The same version when a strong ETag matches, or without ETags the same modification date.
bool same_version(const download::Validators& ours, const download::Validators& theirs) {
  if (!ours.etag.empty()) return ours.etag == theirs.etag;
  return !ours.last_modified.empty() && ours.last_modified == theirs.last_modified;
}

UpdateState judge(const Target& target, const download::Probe& probe) {
  UpdateState state{target.name, UpdateStatus::unknown, {}, {}, {}};
  const auto& head = probe.head;
  const auto changed = [&] {
    state.status = UpdateStatus::update;
    state.size = head.size;
    if (!head.validators.last_modified.empty()) state.date = head.validators.last_modified;
    return state;
  };
  if (head.not_modified || same_version(target.known, head.validators)) {
    state.status = UpdateStatus::current;
    return state;
  }
  if (probe.body_head_sha256) {
    if (*probe.body_head_sha256 != target.head_sha256) return changed();
    state.status = UpdateStatus::current;
    return state;
  }
  if (head.size && *head.size != target.size) return changed();
  if (!target.known.empty() && !head.validators.empty()) return changed();
  return state;
}

UpdateState check_one(const Target& target, const download::Options& options,
                      const StopToken& stop) {
  // A server that ignores the validators it gave answers in full: a file of the same size
  // is compared by its first bytes, the rest of the answer is never read.
  const auto body_bytes = [&](const download::FileHead& head) -> std::size_t {
    if (target.known.empty() || target.head_sha256.empty() || head.size != target.size ||
        same_version(target.known, head.validators)) {
      return 0;
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(origin_head_bytes, target.size));
  };
  bool refused = false;
  const auto probe = download::probe_file({target.address, std::nullopt}, target.known, body_bytes,
                                          check_options(options, target.address, refused), stop);
  if (probe) return judge(target, *probe);
  UpdateState state{target.name, UpdateStatus::unreachable, {}, {}, {}};
  if (refused || probe.error().kind != ErrorKind::unreachable) {
    state.status = UpdateStatus::error;
    state.message = probe.error().text;
  }
  return state;
}

std::optional<Target> store_target(const fs::path& store, const std::string& name) {
  const auto origin = read_origin(store / name);
  if (!origin) return std::nullopt;
  return Target{name, origin->address, origin->validators, origin->size, origin->head_sha256};
}

// A hosted collection is compared with the copy in the downloads cache; none gives a
// target without validators.
std::optional<Target> hosted_target(const std::string& name, const download::Options& options,
                                    const catalogue::HostedTable& table) {
  const auto address = catalogue::get_decrypted_url(name, table);
  if (!address) return std::nullopt;
  Target target{name, *address, {}, 0, {}};
  if (!options.cache_folder) return target;
  const auto cache = download::Cache::open(*options.cache_folder);
  if (!cache) return target;
  if (const auto cached = cache->finished(download::Cache::key(*address))) {
    target.known = cached->validators;
    target.size = cached->size;
  }
  return target;
}

bool in_store(const fs::path& store, const std::string& name) {
  std::error_code ec;
  return fs::is_directory(store / name, ec);
}

std::vector<Target> every_target(const fs::path& store, const download::Options& options,
                                 const catalogue::HostedTable& table) {
  std::vector<Target> targets;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(store, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.')) continue;
    if (auto target = store_target(store, name)) targets.push_back(std::move(*target));
  }
  for (const auto& entry : table.entries) {
    const std::string name(entry.name);
    if (in_store(store, name)) continue;
    // One the cache does not hold is downloaded afresh by its next install anyway.
    auto target = hosted_target(name, options, table);
    if (target && target->size > 0) targets.push_back(std::move(*target));
  }
  std::ranges::sort(targets, {}, &Target::name);
  return targets;
}

std::string_view status_text(UpdateStatus status) {
  switch (status) {
    case UpdateStatus::current:
      return "current";
    case UpdateStatus::update:
      return "update";
    case UpdateStatus::unknown:
      return "unknown";
    case UpdateStatus::unreachable:
      return "unreachable";
    case UpdateStatus::error:
      return "error";
  }
  return "unknown";
}

std::string no_address_text(const std::string& name) {
  return name + " was not added from a web address, so it has no updates";
}

std::expected<Json, Error> update_hosted(const std::string& name, EventSink& events,
                                         const download::Options& options, StopToken stop,
                                         const catalogue::HostedTable& table) {
  const auto address = catalogue::get_decrypted_url(name, table);
  if (!address) return std::unexpected(no_address_text(name));
  download::Source source{*address, catalogue::get_hosted_checksum(name, table)};
  const auto downloaded = download::download_to_cache(events, source, options, stop);
  if (!downloaded) return std::unexpected(downloaded.error());
  if (downloaded->temporary) {
    std::error_code ec;
    fs::remove(downloaded->file, ec);
  }
  return Json{{"updated", true}, {"versions", Json::array()}};
}

std::expected<Json, Error> versions_answer(const fs::path& store, const std::string& name,
                                           bool updated) {
  const auto versions = get_collection_versions(store, name);
  if (!versions) return std::unexpected(versions.error());
  return Json{{"updated", updated}, {"versions", *versions}};
}

}  // namespace

void to_json(Json& json, const UpdateState& state) {
  json = Json{{"collectionName", state.name},
              {"status", status_text(state.status)},
              {"size", json_or_null(state.size)},
              {"date", json_or_null(state.date)},
              {"message", json_or_null(state.message)}};
}

std::expected<std::vector<UpdateState>, Error> check_collection_updates(
    const fs::path& store, const std::optional<std::string>& name, EventSink& events,
    const download::Options& options, StopToken stop, const catalogue::HostedTable& table) {
  std::vector<Target> targets;
  if (name) {
    auto target =
        in_store(store, *name) ? store_target(store, *name) : hosted_target(*name, options, table);
    if (!target) return std::unexpected(no_address_text(*name));
    targets.push_back(std::move(*target));
  } else {
    targets = every_target(store, options, table);
  }
  std::vector<UpdateState> states;
  for (const Target& target : targets) {
    if (stop.stop_requested()) return std::unexpected(download::cancelled_error());
    states.push_back(check_one(target, options, stop));
    events.emit(update_event, Json(states.back()));
  }
  return states;
}

std::expected<Json, Error> update_collection(const fs::path& store, const std::string& name,
                                             EventSink& events, const download::Options& options,
                                             StopToken stop, const catalogue::HostedTable& table) {
  if (!in_store(store, name)) return update_hosted(name, events, options, stop, table);
  const fs::path folder = store / name;
  const auto origin = read_origin(folder);
  if (!origin) return std::unexpected(no_address_text(name));

  const auto downloaded =
      download::download_to_cache(events, {origin->address, std::nullopt}, options, stop);
  if (!downloaded) return std::unexpected(downloaded.error());
  struct Cleanup {
    const download::Downloaded& file;
    ~Cleanup() {
      std::error_code ec;
      if (file.temporary) fs::remove(file.file, ec);
    }
  } cleanup{*downloaded};

  const auto head = head_sha256_of(downloaded->file);
  if (!head) return std::unexpected(head.error().prefixed("Error reading the download: "));
  Origin renewed{origin->address,    origin->name, utc_now_text(), downloaded->size,
                 downloaded->sha256, *head,        origin->entry,  downloaded->validators};
  if (downloaded->sha256 == origin->sha256) {
    // The same file under new validators: remembered, so it is not offered again.
    renewed.added_at = origin->added_at;
    if (auto written = write_origin(folder, renewed); !written) {
      return std::unexpected(written.error().prefixed("Error writing the collection: "));
    }
    return versions_answer(store, name, false);
  }
  // Messages name the file as the address does, not the cache's copy.
  std::string shown_as = file_name_from_address(origin->address, options.host);
  if (shown_as.empty()) shown_as = name;
  auto answer = import_into_place(
      store, {downloaded->file, name, origin->entry, shown_as}, true, events,
      [&](const fs::path& incoming) { return write_origin(incoming, renewed); }, stop);
  if (!answer) return std::unexpected(answer.error());
  // The bundle chosen when the pack was added is gone from its new version; which one now
  // is the player's question, asked when the address is added again.
  if (std::holds_alternative<Choice>(*answer)) {
    return std::unexpected("The new version of " + name +
                           " holds several bundles: add it again from its address to choose one");
  }
  return versions_answer(store, name, true);
}

LinkOffer offer_for_link(const fs::path& store, const std::string& name, std::string_view url,
                         const std::optional<std::string>& sha256) {
  if (!in_store(store, name)) return LinkOffer::add;
  const auto origin = read_origin(store / name);
  if (!origin || origin->address != url) return LinkOffer::add;
  if (sha256 && equal_ignoring_case(*sha256, origin->sha256)) return LinkOffer::same_version;
  return LinkOffer::update;
}

std::string_view offer_text(LinkOffer offer) {
  switch (offer) {
    case LinkOffer::add:
      return "add";
    case LinkOffer::update:
      return "update";
    case LinkOffer::same_version:
      return "current";
  }
  return "add";
}

}  // namespace torvane::importer
