// SPDX-License-Identifier: MIT
// Regular expressions over RE2: linear time on any page, leftmost-first submatches.
// Patterns are written with `\s` meaning Unicode white space; the wrapper rewrites it
// for RE2, whose own `\s` is ASCII only.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/errors.h"

namespace torvane {

class Pattern {
 public:
  // Fails with RE2's description of the error.
  static std::expected<Pattern, Error> compile(std::string_view pattern);

  // Group 1 of the leftmost match, or nothing when there is no match or group 1 did
  // not take part in it.
  std::optional<std::string_view> first_group(std::string_view text) const;

  // Every group of the leftmost match (index 0 is group 1); absent groups are nullopt.
  std::optional<std::vector<std::optional<std::string_view>>> groups(std::string_view text) const;

  // Calls `on_match` with group 1 of every non-overlapping match, left to right.
  template <typename F>
  void for_each_first_group(std::string_view text, F&& on_match) const {
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece group;
    while (RE2::FindAndConsume(&input, *re2_, &group))
      on_match(std::string_view(group.data(), group.size()));
  }

 private:
  explicit Pattern(std::shared_ptr<const RE2> re2) : re2_(std::move(re2)) {}
  std::shared_ptr<const RE2> re2_;
};

// Several patterns run over a text in one pass, to learn which of them match anywhere in it.
// Searching a large text once for all patterns is several times cheaper than once per
// pattern, so callers skip the separate search of every pattern that matches nowhere.
class PatternSet {
 public:
  // Fails with RE2's description of the error.
  static std::expected<PatternSet, Error> compile(std::span<const std::string> patterns);

  // For each pattern, in order, whether it matches somewhere in `text`; nothing when the
  // engine ran out of memory for this text.
  std::optional<std::vector<bool>> matching(std::string_view text) const;

 private:
  PatternSet(std::shared_ptr<RE2::Set> set, std::size_t size) : set_(std::move(set)), size_(size) {}
  std::shared_ptr<RE2::Set> set_;
  std::size_t size_;
};

// Escapes every character that has a meaning in a pattern (for inserting literal text).
std::string escape_pattern(std::string_view literal);

}  // namespace torvane
