// SPDX-License-Identifier: MIT
// Steam's text files of keys and values (libraryfolders.vdf, appmanifest_*.acf): quoted or
// bare keys, each followed by a quoted value or by a block in braces. The reader is lenient:
// a stray brace, a key without a value or an unterminated quote loses only itself, never a
// value elsewhere in the file.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/errors.h"

namespace torvane::location {

struct KeyValue {
  std::string key{};
  // The text value; empty for a block.
  std::string value{};
  // The pairs and blocks inside a block, in file order.
  std::vector<KeyValue> children{};
  bool block = false;
};

// The pairs and blocks of the whole text, in file order. In a quoted text `\"` stands for a
// quotation mark and `\\` for one backslash; any other backslash is kept as written.
// `//` starts a comment to the end of the line.
std::vector<KeyValue> read_key_values(std::string_view text);

// Every non-empty value of the key `key` (matched exactly, case and all), at any depth, in
// file order. Never fails; the expected type stays for the callers that check it.
std::expected<std::vector<std::string>, Error> quoted_values(std::string_view text,
                                                             std::string_view key);

}  // namespace torvane::location
