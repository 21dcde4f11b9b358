// Regular expressions over RE2: linear time on any page, leftmost-first submatches.
// Patterns are written with `\s` meaning Unicode white space; the wrapper rewrites it
// for RE2, whose own `\s` is ASCII only.
#pragma once

#include <re2/re2.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

class Pattern {
 public:
  // Fails with RE2's description of the error.
  static std::expected<Pattern, std::string> compile(std::string_view pattern);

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

// Escapes every character that has a meaning in a pattern (for inserting literal text).
std::string escape_pattern(std::string_view literal);

}  // namespace torvane
