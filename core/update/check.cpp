// SPDX-License-Identifier: MIT
#include "core/update/check.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "build_settings.h"
#include "core/support/log.h"

namespace torvane::update {
namespace {

// One leading '+' is dropped; after that only digits count. Empty text, a sign, letters or a value
// above the 32-bit range give 0. For example, "+12" gives 12 and "3-beta" gives 0.
std::uint32_t version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  return error == std::errc() && end == part.data() + part.size() ? value : 0;
}

// The first three numbers of a version; missing ones are 0.
std::array<std::uint32_t, 3> version_numbers(std::string_view version) {
  std::array<std::uint32_t, 3> numbers{};
  for (std::size_t index = 0; index < numbers.size(); ++index) {
    const auto dot = version.find('.');
    numbers[index] = version_part(version.substr(0, dot));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

// A result with has_update false, the running version, and only the error text set. The three
// published fields stay empty and are written as null.
UpdateCheckResult failure_result(Error error) {
  UpdateCheckResult result;
  result.current_version = build::version;
  result.error = std::move(error.text);
  return result;
}

}  // namespace

void to_json(Json& json, const UpdateCheckResult& result) {
  json = Json::object();
  json["has_update"] = result.has_update;
  json["current_version"] = result.current_version;
  json["latest_version"] = json_or_null(result.latest_version);
  json["download_url"] = json_or_null(result.download_url);
  json["release_notes"] = json_or_null(result.release_notes);
  json["error"] = json_or_null(result.error);
}

// Compares numbers, not text. For "1.4.0" against "1.10.0", 4 < 10 gives 1, an update. For "2.0"
// against "1.9.9", the result is -1.
int compare_versions(std::string_view a, std::string_view b) {
  const auto ours = version_numbers(a);
  const auto theirs = version_numbers(b);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] != theirs[i]) return ours[i] < theirs[i] ? 1 : -1;
  }
  return 0;
}

std::expected<UpdateCheckResult, Error> check_for_updates(const Source& source) {
  const std::string current = build::version;
  log_line(log_tag, "Checking for updates. Current version: " + current);

  auto html = fetch_gist_page(source);
  if (!html) {
    // Only failures marked `ends_command` become command errors. A failed request or HTTP status
    // becomes a failure result.
    if (html.error().ends_command) return std::unexpected(std::move(html.error().error));
    return failure_result(std::move(html.error().error));
  }

  auto info = extract_json_from_gist_html(*html, source);
  if (!info) {
    log_line(log_tag, "Failed to extract JSON from HTML: " + info.error().text);
    // Any extraction failure, including a failed raw fetch, is reported inside the result with
    // this prefix.
    return failure_result(info.error().prefixed("Failed to parse update info: "));
  }
  log_line(log_tag, "Successfully parsed update info: version=" + info->latest_version +
                        ", download_url=" + info->download_url);

  const int comparison = compare_versions(current, info->latest_version);
  // Only a strictly newer published version counts; equal or older gives false.
  const bool has_update = comparison > 0;
  log_line(log_tag, "Version comparison: current=" + current + ", latest=" + info->latest_version +
                        ", comparison=" + std::to_string(comparison) +
                        ", has_update=" + (has_update ? "true" : "false"));

  UpdateCheckResult result;
  result.has_update = has_update;
  result.current_version = current;
  // When there is no update, the published fields stay empty even though they were read.
  if (has_update) {
    result.latest_version = std::move(info->latest_version);
    result.download_url = std::move(info->download_url);
    result.release_notes = std::move(info->release_notes);
  }
  return result;
}

}  // namespace torvane::update
