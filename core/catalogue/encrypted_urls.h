// SPDX-License-Identifier: MIT
// The table of hosted collections: collection name → download address and, where known,
// the bundle's SHA-256; both held only in enciphered form (XOR with a key, then Base64).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace torvane::catalogue {

struct HostedEntry {
  std::string_view name;        // a collection folder's name, compared byte for byte
  std::string_view enciphered;  // Base64 of the address XOR-ed with the key
  std::string_view checksum{};  // the same for the SHA-256 in hex; empty when unknown
};

struct HostedTable {
  std::span<const HostedEntry> entries;
  std::string_view key;  // never empty
};

// The table built into this program from TORVANE_HOSTED_TABLE. It is defined by the
// hosted-table library that the executable links (cmake/HostedTable.cmake), so a test
// program can carry its own table.
const HostedTable& built_in_hosted_table();

// Base64 (every "=" ignored, a lone trailing character dropped) XOR-ed with `key`
// repeated, as lossy UTF-8.
std::string decipher_url(std::string_view enciphered, std::string_view key);

// The address of `name`, or nothing when the table has no entry with exactly that name.
// An entry may decipher to the empty text, which still counts as an address.
std::optional<std::string> get_decrypted_url(std::string_view name,
                                             const HostedTable& table = built_in_hosted_table());

// The SHA-256 (hex) that `name`'s hosted bundle must have, when the table gives one.
std::optional<std::string> get_hosted_checksum(std::string_view name,
                                               const HostedTable& table = built_in_hosted_table());

}  // namespace torvane::catalogue
