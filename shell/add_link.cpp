// SPDX-License-Identifier: MIT
#include "shell/add_link.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/support/http.h"
#include "core/support/text.h"

namespace torvane::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict percent-decoding: a broken escape or a control character (a decoded NUL or line
// break could hide part of an address from the player) refuses the whole value.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

bool is_sha256(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) { return hex_value(c) >= 0; });
}

}  // namespace

bool is_link(std::string_view argument) {
  return argument.size() >= link_scheme.size() &&
         lower(argument.substr(0, link_scheme.size())) == link_scheme;
}

std::expected<AddLink, std::string> parse_add_link(std::string_view link) {
  const auto refuse = [](std::string reason) { return std::unexpected(std::move(reason)); };
  constexpr std::string_view prefix = "torvane://add";
  if (link.size() < prefix.size() || lower(link.substr(0, prefix.size())) != prefix) {
    return refuse("it is not an \"add\" link (torvane://add?url=...)");
  }
  std::string_view rest = link.substr(prefix.size());
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (rest.starts_with("/")) rest.remove_prefix(1);
  if (!rest.starts_with("?")) return refuse("it is not an \"add\" link (torvane://add?url=...)");
  rest.remove_prefix(1);

  std::optional<std::string> url, name, sha256;
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    std::optional<std::string>* slot = key == "url"      ? &url
                                       : key == "name"   ? &name
                                       : key == "sha256" ? &sha256
                                                         : nullptr;
    // Keys a later version may add are passed over.
    if (slot == nullptr) continue;
    if (slot->has_value()) return refuse(in_quotes(key) + " is given twice");
    auto value = percent_decode(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    if (!value) return refuse(in_quotes(key) + " is not correctly encoded");
    *slot = std::move(*value);
  }

  if (!url || url->empty()) return refuse("it names no web address");
  auto host = http::web_address_host(*url);
  if (!host) return refuse("the address is not a web address (http or https)");
  if (sha256 && !is_sha256(*sha256)) {
    return refuse("the checksum is not a SHA-256 sum (64 hexadecimal digits)");
  }
  if (name && name->empty()) name.reset();
  if (sha256) *sha256 = lower(*sha256);
  return AddLink{std::move(*url), std::move(*host), std::move(name), std::move(sha256)};
}

}  // namespace torvane::shell
