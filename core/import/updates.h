// SPDX-License-Identifier: MIT
// Newer files of the collections that came from web addresses: asking their servers with
// conditional requests, which never download the file, and taking a newer file while the
// version it replaces is kept. Hosted collections of the built-in table are asked about
// the copy the downloads cache holds.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/encrypted_urls.h"
#include "core/download/download.h"
#include "core/import/versions.h"
#include "core/support/errors.h"
#include "core/support/events.h"
#include "core/support/json.h"
#include "core/support/stop.h"

namespace torvane::importer {

// One per collection as its answer comes.
inline constexpr std::string_view update_event = "collection-update";

enum class UpdateStatus {
  current,      // the server still has the file we hold
  update,       // it has another one
  unknown,      // it gives nothing to compare with (no validators, same size)
  unreachable,  // no answer came
  error,        // an answer that cannot be trusted: a refused redirect, an error status
};

struct UpdateState {
  std::string name;
  UpdateStatus status = UpdateStatus::unknown;
  // The newer file's size and date, when the server tells them.
  std::optional<std::uint64_t> size;
  std::optional<std::string> date;
  // Why the check failed, for `error`.
  std::optional<std::string> message;
};

void to_json(Json& json, const UpdateState& state);

// Checks the collection `name`, or every collection with an origin in `store` and every
// hosted collection of `table`, sending `update_event` as each answer comes.
std::expected<std::vector<UpdateState>, Error> check_collection_updates(
    const std::filesystem::path& store, const std::optional<std::string>& name, EventSink& events,
    const download::Options& options = {}, StopToken stop = {},
    const catalogue::HostedTable& table = catalogue::built_in_hosted_table());

// Downloads the newer file of the collection `name` (with `download-progress` events) and
// puts it in place, keeping the version it replaces. A file with the SHA-256 of the one in
// place changes nothing. A hosted collection's newer file goes into the downloads cache.
// Answers {"updated", "versions"}; a pack that now holds several bundles, or no longer the
// one chosen, is refused and changes nothing.
std::expected<Json, Error> update_collection(
    const std::filesystem::path& store, const std::string& name, EventSink& events,
    const download::Options& options = {}, StopToken stop = {},
    const catalogue::HostedTable& table = catalogue::built_in_hosted_table());

// What an "Add to Torvane" link offers for the user's store: a new collection, an update of
// the collection of that name that came from the same address, or nothing because that
// collection already is the file of `sha256`.
enum class LinkOffer { add, update, same_version };
LinkOffer offer_for_link(const std::filesystem::path& store, const std::string& name,
                         std::string_view url, const std::optional<std::string>& sha256);
std::string_view offer_text(LinkOffer offer);

}  // namespace torvane::importer
