// SPDX-License-Identifier: MIT
// The update check behind `check_for_updates`: fetch the published version, compare it
// with the running one, and say whether an update exists.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/errors.h"
#include "core/support/json.h"
#include "core/update/update_info.h"

namespace torvane::update {

struct UpdateCheckResult {
  bool has_update = false;
  std::string current_version;
  // The three texts of the published document, kept only when `has_update` is true.
  std::optional<std::string> latest_version;
  std::optional<std::string> download_url;
  std::optional<std::string> release_notes;
  // Why the check could not tell; the page shows nothing for it.
  std::optional<std::string> error;
};

// All six members, always, in the page's expected order.
void to_json(Json& json, const UpdateCheckResult& result);

// 1 when `a` is older than `b`, -1 when newer, 0 when the first three numbers agree.
// A part that is not an unsigned 32-bit number (optional "+") counts as 0.
int compare_versions(std::string_view a, std::string_view b);

// Most failures come back inside the result; only a client that cannot be built and a
// page body that cannot be read are command errors.
std::expected<UpdateCheckResult, Error> check_for_updates(const Source& source = {});

}  // namespace torvane::update
