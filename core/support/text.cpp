// SPDX-License-Identifier: MIT
#include "core/support/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace torvane {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of `bytes` (RFC 3629 rules:
// no overlong forms, no surrogates, nothing above U+10FFFF).
std::optional<Decoded> decode_one(std::string_view bytes) {
  // Reads byte 0 unchecked, so `bytes` must not be empty; every caller loops only while text
  // remains.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t code_point;
  char32_t minimum;
  // The lead byte fixes the length and its payload bits. E2 gives length 3 with payload 2, and E2
  // 82 AC builds (2<<12)|(2<<6)|0x2C = 0x20AC. Continuation bytes (10xxxxxx) and F8 and above fail
  // as leads.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, and fails.
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{code_point, length};
}

// Length of the invalid prefix to replace by one U+FFFD: the maximal prefix of a
// valid sequence, or one byte (the WHATWG / Unicode "substitution of maximal subparts").
std::size_t invalid_prefix_length(std::string_view bytes) {
  // Like decode_one, this needs a non-empty `bytes`; it is called only after decode_one has failed
  // at the same place.
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  std::size_t expected = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  // C0, C1 and F5 to FF can start no valid sequence, so each of them takes one replacement alone.
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    // The second byte's range narrows, so the prefix of an overlong form (E0 80..9F) or of a
    // surrogate (ED A0..BF) ends after the lead.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    // Likewise, F0 80..8F would be overlong and F4 90 and above would pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  // Counts the bytes that still fit a valid sequence, stopping at the first that does not, or at
  // the end. E2 82 41 gives 2, so E2 82 becomes one U+FFFD and 41 is decoded next.
  for (; i < expected && i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (i == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) break;
  }
  return i;
}

// Unicode White_Space: tab to carriage return, space, U+2000 to U+200A, and the eight code points
// listed.
bool is_white_space(char32_t c) {
  static constexpr std::array<char32_t, 8> others = {0x85,   0xA0,   0x1680, 0x2028,
                                                     0x2029, 0x202F, 0x205F, 0x3000};
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || (c >= 0x2000 && c <= 0x200A)) return true;
  for (char32_t other : others) {
    if (c == other) return true;
  }
  return false;
}

void append_escaped(std::string& out, char32_t c, std::string_view raw) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
    out += buffer;
    return;
  }
  out += raw;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto decoded = decode_one(bytes);
    if (!decoded) return false;
    bytes.remove_prefix(decoded->length);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (const auto decoded = decode_one(bytes)) {
      out += bytes.substr(0, decoded->length);
      bytes.remove_prefix(decoded->length);
    } else {
      out += "\xEF\xBF\xBD";
      // Skips the maximal invalid subpart, so each broken sequence costs exactly one U+FFFD and a
      // valid character after it is kept.
      bytes.remove_prefix(invalid_prefix_length(bytes));
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::string in_quotes(std::string_view text) {
  // Appended rather than `"\"" + std::string`, whose inlined insert GCC 12 misreads as an
  // overlapping copy (-Wrestrict) when optimising.
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    if (const auto decoded = decode_one(text)) {
      append_escaped(out, decoded->code_point, text.substr(0, decoded->length));
      text.remove_prefix(decoded->length);
    } else {
      char buffer[8];
      // A byte that starts no valid sequence is written alone and the scan resumes at the next
      // byte, unlike lossy_utf8, which groups a maximal subpart.
      std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(text[0]));
      out += buffer;
      text.remove_prefix(1);
    }
  }
  out += '"';
  return out;
}

std::string quoted(const std::filesystem::path& path) {
  return quoted(std::string_view(path.native()));
}

std::size_t leading_unicode_space(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size()) {
    const auto decoded = decode_one(text.substr(length));
    // Stops at the first invalid sequence as well as at the first character that is not a space.
    if (!decoded || !is_white_space(decoded->code_point)) break;
    length += decoded->length;
  }
  return length;
}

std::string_view trim_unicode_space(std::string_view text) {
  text.remove_prefix(leading_unicode_space(text));
  while (!text.empty()) {
    // Step back over continuation bytes to the start of the last character.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const auto decoded = decode_one(text.substr(start));
    // An invalid last character ends trimming like a non-space one; remove_suffix drops the whole
    // multi-byte space, such as the three bytes E3 80 80 of U+3000.
    if (!decoded || !is_white_space(decoded->code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Exactly 64 characters, each a hex digit, so a leading "0x" or a trailing space fails.
bool is_sha256(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, is_hex_digit);
}

}  // namespace torvane
