// SPDX-License-Identifier: MIT
// Text helpers shared by the core: lossy UTF-8, the quoted path form of log lines,
// Unicode white-space trimming and hexadecimal digits.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace torvane {

bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path as text for records and answers (lossy UTF-8 of its bytes).
std::string path_text(const std::filesystem::path& path);

// The text between plain double quotes, unescaped, as messages name what they refuse.
std::string in_quotes(std::string_view text);

// Double-quoted with quotation marks, backslashes and control characters escaped;
// bytes that are not UTF-8 are written as \xNN.
std::string quoted(std::string_view text);
std::string quoted(const std::filesystem::path& path);

// How many bytes of Unicode White_Space the text starts with.
std::size_t leading_unicode_space(std::string_view text);

// Removes leading and trailing Unicode White_Space; expects valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// 0-9, a-f or A-F.
bool is_hex_digit(char c);

// A SHA-256 sum as authors publish it: 64 hexadecimal digits, in either case.
bool is_sha256(std::string_view text);

}  // namespace torvane
