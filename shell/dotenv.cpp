// SPDX-License-Identifier: MIT
#include "shell/dotenv.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "core/support/text_file.h"

namespace torvane::shell {
namespace {

bool is_key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Reads a quoted value starting at text[0] (the quote). Double quotes know the escapes
// \n \r \t \" \\ and may span lines; single quotes take everything literally.
std::optional<std::string> read_quoted(std::string_view text, std::size_t& consumed) {
  const char quote = text[0];
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == quote) {
      consumed = i + 1;
      return value;
    }
    if (quote == '"' && c == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      switch (next) {
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        default:
          value += next;
          break;
      }
      continue;
    }
    value += c;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> assignments;
  while (!text.empty()) {
    const auto line_end = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, line_end));
    std::size_t advance = line_end == std::string_view::npos ? text.size() : line_end + 1;
    if (line.empty() || line.starts_with('#')) {
      text.remove_prefix(advance);
      continue;
    }
    if (line.starts_with("export ")) line = trim_blanks(line.substr(7));
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) break;
    const std::string_view key = trim_blanks(line.substr(0, equals));
    if (key.empty() || !std::ranges::all_of(key, is_key_char)) break;

    // The value may be quoted and, in quotes, run over several lines of `text`.
    const std::size_t value_offset =
        static_cast<std::size_t>(line.data() - text.data()) + equals + 1;
    std::string_view rest = text.substr(value_offset);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    std::string value;
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
      std::size_t consumed = 0;
      auto quoted = read_quoted(rest, consumed);
      if (!quoted) break;
      const std::string_view after = rest.substr(consumed);
      const auto after_end = after.find('\n');
      const std::string_view tail = trim_blanks(after.substr(0, after_end));
      if (!tail.empty() && !tail.starts_with('#')) break;
      value = std::move(*quoted);
      advance = static_cast<std::size_t>(after.data() - text.data()) +
                (after_end == std::string_view::npos ? after.size() : after_end + 1);
    } else {
      std::string_view raw = text.substr(value_offset);
      raw = raw.substr(0, raw.find('\n'));
      // A '#' starts a comment only after a blank, so "a#b" and "=#b" stay values.
      for (std::size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == '#' && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
          raw = raw.substr(0, i);
          break;
        }
      }
      value = std::string(trim_blanks(raw));
    }
    assignments.emplace_back(std::string(key), std::move(value));
    text.remove_prefix(std::min(advance, text.size()));
  }
  return assignments;
}

void load_dotenv(const std::filesystem::path& start) {
  for (std::filesystem::path folder = start; !folder.empty(); folder = folder.parent_path()) {
    // Only a regular file is a `.env`: a folder or a dangling link of that name is passed
    // over for the parent's file, and so is a FIFO, which would hold start-up for ever.
    const auto candidate = folder / ".env";
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) {
      if (const auto content = read_regular_file(candidate)) {
        for (const auto& [key, value] : parse_dotenv(*content)) {
          setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
        }
      }
      return;
    }
    if (folder == folder.parent_path()) return;
  }
}

}  // namespace torvane::shell
