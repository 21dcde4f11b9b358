// SPDX-License-Identifier: MIT
// The published update information: fetching the gist page's document in its three
// stages (content field, raw-content link, compact object) and reading it.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "core/support/errors.h"

namespace torvane::update {

struct UpdateInfo {
  std::string latest_version;
  std::string download_url;
  std::string release_notes;
  // Read so that a document without it is refused; nothing else uses it.
  std::string published_date;
};

// The tag of the update check's log lines.
inline constexpr std::string_view log_tag = "Update";

// Where the update information lives and how it is fetched. The defaults are the
// release values; tests point every address at their own server.
struct Source {
  std::string page_url = build::update_page_url;
  // The page's two path segments; they also identify the raw-content link in the page.
  std::string owner = build::update_owner;
  std::string gist_id = build::update_gist_id;
  // Scheme and host of the raw-content server, without a trailing slash.
  std::string raw_base = build::update_raw_base;
  // Sent with the page request only.
  std::string user_agent = "Torvane-Updater/1.0";
  // Per request, from its start to the end of its body.
  std::chrono::milliseconds time_limit{std::chrono::seconds(10)};
};

// A failed page fetch. Some failures end the update check with a command error rather
// than a failure result.
struct PageFailure {
  Error error;
  bool ends_command = false;
};

// The page text, decoded by the charset the page declares.
std::expected<std::string, PageFailure> fetch_gist_page(const Source& source);

// Reads an UpdateInfo document: four text members, others ignored, none given twice,
// only white space around it. The error is the JSON reader's description.
std::expected<UpdateInfo, Error> parse_update_info(std::string_view document);

// The three stages over the page text, logging its `log_tag` lines. Fails with the
// raw fetch's own text when the link was found, else with
// "Could not extract JSON from Gist HTML page".
std::expected<UpdateInfo, Error> extract_json_from_gist_html(std::string_view html,
                                                             const Source& source);

// Fetches and reads the document at a raw-content address, with no user agent.
std::expected<UpdateInfo, Error> fetch_raw_json(const std::string& url, const Source& source);

}  // namespace torvane::update
