// SPDX-License-Identifier: MIT
#include "core/catalogue/encrypted_urls.h"

#include <algorithm>

#include "core/support/text.h"

namespace torvane::catalogue {
namespace {

constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes six bits a character; whole bytes come out as they complete, so groups of four,
// three and two characters give three, two and one bytes, and a lone character none.
std::string base64_bytes(std::string_view text) {
  std::string bytes;
  unsigned bits = 0;
  int pending = 0;
  for (const char c : text) {
    const auto value = base64_alphabet.find(c);
    if (value == std::string_view::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      bytes += static_cast<char>((bits >> pending) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace

std::string decipher_url(std::string_view enciphered, std::string_view key) {
  std::string bytes = base64_bytes(enciphered);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i % key.size()];
  return lossy_utf8(bytes);
}

std::optional<std::string> get_decrypted_url(std::string_view name, const HostedTable& table) {
  const auto entry = std::ranges::find(table.entries, name, &HostedEntry::name);
  if (entry == table.entries.end()) return std::nullopt;
  return decipher_url(entry->enciphered, table.key);
}

std::optional<std::string> get_hosted_checksum(std::string_view name, const HostedTable& table) {
  const auto entry = std::ranges::find(table.entries, name, &HostedEntry::name);
  if (entry == table.entries.end() || entry->checksum.empty()) return std::nullopt;
  return decipher_url(entry->checksum, table.key);
}

}  // namespace torvane::catalogue
