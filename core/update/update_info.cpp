// SPDX-License-Identifier: MIT
#include "core/update/update_info.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "core/support/errors.h"
#include "core/support/http.h"
#include "core/support/log.h"
#include "core/support/regex.h"

namespace torvane::update {
namespace {

using nlohmann::json;

// Only a string is accepted. A number or null under the name is refused with its JSON type name.
std::expected<std::string, Error> text_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return std::unexpected("missing member `" + std::string(name) + "`");
  if (!found->is_string()) {
    return std::unexpected("invalid type for member `" + std::string(name) +
                           "`: " + found->type_name() + ", expected a string");
  }
  return found->get<std::string>();
}

// Any status outside 200–299 is refused with its status text. A request failure gets the caller's
// prefix.
std::expected<http::Response, Error> fetch(const http::Client& client, const std::string& url,
                                           std::string_view request_failure) {
  auto response = client.get(url);
  if (!response) return std::unexpected(response.error().prefixed(request_failure));
  if (response->status() < 200 || response->status() > 299)
    return std::unexpected("HTTP error: " + response->status_text());
  return std::move(*response);
}

// Nothing when the page has no content field or the field holds no valid document.
std::expected<std::optional<UpdateInfo>, Error> read_content_field(std::string_view html) {
  // Matches a textarea whose name attribute is exactly gist[content]. The lazy group takes the
  // text up to the first closing tag, and [\s\S] lets it span lines. The pattern is compiled on
  // each call.
  const auto pattern =
      Pattern::compile(R"(<textarea[^>]*name="gist\[content\]"[^>]*>([\s\S]*?)</textarea>)");
  if (!pattern) return prefixed_error("Regex error: ", pattern);
  const auto content = pattern->first_group(html);
  // A missing field and a field that does not parse both give nothing, so the next stage is tried.
  // Only a pattern that fails to compile is an error.
  if (!content) return std::nullopt;
  log_line(log_tag,
           "Found JSON in textarea, length: " + std::to_string(content->size()) + " chars");
  auto info = parse_update_info(*content);
  if (!info) {
    log_line(log_tag, "Failed to parse JSON from textarea: " + info.error().text);
    return std::nullopt;
  }
  log_line(log_tag, "Successfully parsed JSON from textarea");
  return std::move(*info);
}

// Owner and gist id are escaped so that their characters match literally. Only the hexadecimal
// revision is taken from the page.
std::expected<std::optional<std::string>, Error> find_raw_address(std::string_view html,
                                                                  const Source& source) {
  // Appended rather than `"/" + std::string`, whose inlined insert GCC 12 misreads as an
  // overlapping copy (-Wrestrict) when optimising.
  std::string expression = "/";
  expression += escape_pattern(source.owner);
  expression += "/";
  expression += escape_pattern(source.gist_id);
  expression += R"(/raw/([a-f0-9]+)/version\.json)";
  const auto pattern = Pattern::compile(expression);
  if (!pattern) return prefixed_error("Regex error: ", pattern);
  const auto revision = pattern->first_group(html);
  if (!revision) return std::nullopt;
  return source.raw_base + "/" + source.owner + "/" + source.gist_id + "/raw/" +
         std::string(*revision) + "/version.json";
}

// Matches only this exact key order with no spaces and values free of quotes. A document with an
// escaped quote or a different layout is not found here.
std::expected<std::optional<UpdateInfo>, Error> find_compact_object(std::string_view html) {
  const auto pattern = Pattern::compile(
      R"re(\{"latest_version":"([^"]+)","download_url":"([^"]+)","release_notes":"([^"]+)","published_date":"([^"]+)"\})re");
  if (!pattern) return prefixed_error("Regex error: ", pattern);
  const auto groups = pattern->groups(html);
  if (!groups) return std::nullopt;
  // All four groups are required by the pattern, so each is present once the match succeeds.
  const auto group = [&](std::size_t i) { return std::string(*(*groups)[i]); };
  return UpdateInfo{group(0), group(1), group(2), group(3)};
}

}  // namespace

// A client that cannot be built and a body that cannot be read are marked to end the command. A
// failed request or HTTP status is not.
std::expected<std::string, PageFailure> fetch_gist_page(const Source& source) {
  const auto client =
      http::Client::create({.user_agent = source.user_agent, .time_limit = source.time_limit});
  if (!client)
    return std::unexpected(
        PageFailure{client.error().prefixed("Failed to create HTTP client: "), true});
  auto response = fetch(*client, source.page_url, "Failed to fetch Gist page: ");
  if (!response) return std::unexpected(PageFailure{std::move(response.error()), false});
  auto html = response->text();
  if (!html)
    return std::unexpected(PageFailure{html.error().prefixed("Failed to read HTML: "), true});
  return std::move(*html);
}

std::expected<UpdateInfo, Error> parse_update_info(std::string_view document) {
  // The reader keeps the last of two equal keys without a word; a document that says
  // two things about one member is refused instead.
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  const json::parser_callback_t note_duplicates = [&](int depth, json::parse_event_t event,
                                                      json& parsed) {
    // Depth 1 keys are the top-level object's members; keys of nested objects are not compared.
    // Only the first repeat is kept. For example, {"a":1,"a":2} yields "duplicate member `a`". The
    // callback returns true, so no value is dropped.
    if (event == json::parse_event_t::key && depth == 1 && !duplicate &&
        !seen.insert(parsed.get<std::string>()).second) {
      duplicate = parsed.get<std::string>();
    }
    return true;
  };
  json value;
  try {
    // Malformed text or content left after the value makes parse throw, and its what() text
    // becomes the error.
    value = json::parse(document, note_duplicates);
  } catch (const json::exception& error) {
    return std::unexpected(error.what());
  }
  // Checked before the type and members, so a repeated key is reported even when a member is also
  // missing.
  if (duplicate) return std::unexpected("duplicate member `" + *duplicate + "`");
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + std::string(value.type_name()) +
                           ", expected struct UpdateInfo");
  }
  UpdateInfo info;
  // Members are checked in this order, so the first missing or non-string one in this list is the
  // one reported.
  const std::array<std::pair<const char*, std::string*>, 4> members = {{
      {"latest_version", &info.latest_version},
      {"download_url", &info.download_url},
      {"release_notes", &info.release_notes},
      {"published_date", &info.published_date},
  }};
  for (const auto& [name, target] : members) {
    auto text = text_member(value, name);
    if (!text) return std::unexpected(std::move(text.error()));
    *target = std::move(*text);
  }
  return info;
}

std::expected<UpdateInfo, Error> extract_json_from_gist_html(std::string_view html,
                                                             const Source& source) {
  log_line(log_tag, "Extracting JSON from Gist HTML (HTML length: " + std::to_string(html.size()) +
                        " chars)");

  // The stages run in order: content field, raw link, compact object. A regex error in any stage
  // stops the search. A found link commits to its fetch: its failure is returned, and the compact
  // stage is not tried.
  auto from_field = read_content_field(html);
  if (!from_field) return std::unexpected(from_field.error());
  if (*from_field) return std::move(**from_field);

  const auto raw_address = find_raw_address(html, source);
  if (!raw_address) return std::unexpected(raw_address.error());
  if (*raw_address) {
    log_line(log_tag, "Found raw URL in HTML href: " + **raw_address);
    return fetch_raw_json(**raw_address, source);
  }

  log_line(log_tag, "Textarea and href methods failed, trying direct JSON extraction...");
  auto compact = find_compact_object(html);
  if (!compact) return std::unexpected(compact.error());
  if (*compact) return std::move(**compact);
  return std::unexpected("Could not extract JSON from Gist HTML page");
}

// This client is built without the Source's user agent. The body's bytes are read as the document.
std::expected<UpdateInfo, Error> fetch_raw_json(const std::string& url, const Source& source) {
  const auto client = http::Client::create({.time_limit = source.time_limit});
  if (!client) return prefixed_error("Failed to create HTTP client: ", client);
  auto response = fetch(*client, url, "Failed to fetch raw JSON: ");
  if (!response) return std::unexpected(std::move(response.error()));

  const auto body = response->bytes();
  if (!body) return prefixed_error("Failed to parse JSON: ", body);
  auto info = parse_update_info(*body);
  if (!info) return prefixed_error("Failed to parse JSON: ", info);
  return info;
}

}  // namespace torvane::update
