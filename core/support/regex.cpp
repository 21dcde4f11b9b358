// SPDX-License-Identifier: MIT
#include "core/support/regex.h"

#include <vector>

namespace torvane {
namespace {

// Unicode White_Space as RE2 spells it; used inside a character class.
constexpr std::string_view white_space_members = R"(\t\n\v\f\r\x{85}\p{Z})";

// Rewrites every \s of `pattern` as the Unicode white-space members: wrapped in brackets outside a
// class, spliced in bare inside one. So "a\s+b" becomes "a[\t\n\v\f\r\x{85}\p{Z}]+b", and "[\s,]"
// becomes "[\t\n\v\f\r\x{85}\p{Z},]".
std::string with_unicode_white_space(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 32);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Each escape is taken as a pair, so "\\s" stays a backslash followed by a literal s, and "\["
    // never opens a class; a lone trailing backslash falls through and is copied as it is.
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 's') {
        if (in_class) {
          out += white_space_members;
        } else {
          out.append("[").append(white_space_members).append("]");
        }
      } else {
        out.push_back(c);
        out.push_back(next);
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out.push_back(c);
      // A ']' right after '[' or '[^' is a member, not the end of the class.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out.push_back(pattern[++i]);
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out.push_back(pattern[++i]);
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out.push_back(c);
  }
  return out;
}

// With logging off, a faulty pattern reports only through the error text that compile() returns;
// the memory cap bounds what RE2 may spend on one pattern or set.
RE2::Options engine_options() {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  return options;
}

}  // namespace

std::expected<Pattern, Error> Pattern::compile(std::string_view pattern) {
  auto re2 = std::make_shared<const RE2>(with_unicode_white_space(pattern), engine_options());
  if (!re2->ok()) return std::unexpected(re2->error());
  return Pattern(std::move(re2));
}

std::optional<std::string_view> Pattern::first_group(std::string_view text) const {
  auto all = groups(text);
  if (!all || all->empty()) return std::nullopt;
  return all->front();
}

std::optional<std::vector<std::optional<std::string_view>>> Pattern::groups(
    std::string_view text) const {
  const int count = re2_->NumberOfCapturingGroups();
  // Slot 0 receives the whole match and slots 1 to count receive the groups, hence count + 1
  // entries; the loop below drops slot 0.
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(count) + 1);
  if (!re2_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                   pieces.data(), static_cast<int>(pieces.size()))) {
    return std::nullopt;
  }
  std::vector<std::optional<std::string_view>> out;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    // A group that took no part in the match has a null data pointer, which keeps it apart from a
    // group that matched the empty text.
    if (pieces[i].data() == nullptr) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(std::string_view(pieces[i].data(), pieces[i].size()));
    }
  }
  return out;
}

std::expected<PatternSet, Error> PatternSet::compile(std::span<const std::string> patterns) {
  auto set = std::make_shared<RE2::Set>(engine_options(), RE2::UNANCHORED);
  for (const std::string& pattern : patterns) {
    std::string error;
    // Add returns the pattern's index, or a negative value with `error` filled in; indices follow
    // the order of `patterns`, which matching() uses to place each result.
    if (set->Add(with_unicode_white_space(pattern), &error) < 0) return std::unexpected(error);
  }
  if (!set->Compile()) return std::unexpected(std::string("pattern set too large"));
  return PatternSet(std::move(set), patterns.size());
}

std::optional<std::vector<bool>> PatternSet::matching(std::string_view text) const {
  std::vector<int> matched;
  RE2::Set::ErrorInfo error{};
  // Match returns false both when nothing matches and when the engine fails; only a failure sets a
  // kind other than kNoError, so a text that matches nothing still gives all false.
  if (!set_->Match(re2::StringPiece(text.data(), text.size()), &matched, &error) &&
      error.kind != RE2::Set::kNoError) {
    return std::nullopt;
  }
  std::vector<bool> out(size_, false);
  for (const int index : matched) out[static_cast<std::size_t>(index)] = true;
  return out;
}

std::string escape_pattern(std::string_view literal) {
  return RE2::QuoteMeta(re2::StringPiece(literal.data(), literal.size()));
}

}  // namespace torvane
