// SPDX-License-Identifier: MIT
#include "shell/add_link.h"

#include <algorithm>
#include <cctype>

#include "core/support/http.h"
#include "core/support/text.h"

namespace torvane::shell {
namespace {

// The unsigned char parameter keeps tolower defined for bytes above 127. Only ASCII letters
// change.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string refused(std::string_view reason) {
  return "This link cannot be used: " + std::string(reason);
}

}  // namespace

// Compares only the scheme, ignoring case, so "TORVANE:x" counts as a link.
bool is_link(std::string_view argument) {
  return argument.size() >= link_scheme.size() &&
         lower(argument.substr(0, link_scheme.size())) == link_scheme;
}

std::expected<AddLink, Error> parse_add_link(std::string_view link) {
  const auto refuse = [](std::string text) { return std::unexpected(std::move(text)); };
  // Cutting a longer link could drop its checksum and still fetch the address.
  if (link.size() > link_limit) return refuse(std::string(link_too_long_text));
  constexpr std::string_view prefix = "torvane://add";
  const std::string not_add = refused("it is not an \"add\" link (torvane://add?url=...)");
  if (link.size() < prefix.size() || lower(link.substr(0, prefix.size())) != prefix) {
    return refuse(not_add);
  }
  std::string_view rest = link.substr(prefix.size());
  // A fragment after '#' is dropped before the query is read.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (rest.starts_with("/")) rest.remove_prefix(1);
  if (!rest.starts_with("?")) return refuse(not_add);
  rest.remove_prefix(1);

  std::optional<std::string> url, name, sha256;
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Empty pairs from "&&" or a trailing '&' are skipped.
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    std::optional<std::string>* slot = key == "url"      ? &url
                                       : key == "name"   ? &name
                                       : key == "sha256" ? &sha256
                                                         : nullptr;
    // Keys a later version may add are passed over.
    if (slot == nullptr) continue;
    // A repeat is refused before its value is decoded. For example, "url=a&url=b" gives "url" is
    // given twice.
    if (slot->has_value()) return refuse(refused(in_quotes(key) + " is given twice"));
    // A key without '=' takes an empty value. For url this leads to "it names no web address"; for
    // name it is dropped below.
    auto value =
        http::percent_decode(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    if (!value) return refuse(refused(in_quotes(key) + " is not correctly encoded"));
    *slot = std::move(*value);
  }

  if (!url || url->empty()) return refuse(refused("it names no web address"));
  auto address = http::web_address(*url);
  if (!address) {
    // A user name in the address gets its own text; every other fault of the address gets the
    // generic one.
    return refuse(address.error() == http::AddressFault::user_name
                      ? std::string(http::user_name_text)
                      : refused("the address is not a web address (http or https)"));
  }
  // Upper-case digits pass the check and are stored in lower case below.
  if (sha256 && !is_sha256(*sha256)) {
    return refuse(refused("the checksum is not a SHA-256 sum (64 hexadecimal digits)"));
  }
  // An empty name is the same as no name.
  if (name && name->empty()) name.reset();
  if (sha256) *sha256 = lower(*sha256);
  return AddLink{std::move(address->url), std::move(address->host), std::move(name),
                 std::move(sha256)};
}

}  // namespace torvane::shell
