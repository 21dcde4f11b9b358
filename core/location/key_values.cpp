// SPDX-License-Identifier: MIT
#include "core/location/key_values.h"

#include "core/support/regex.h"

namespace torvane::location {
namespace {

// Four backslashes become two: pairs are taken left to right without overlap.
std::string undouble_backslashes(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    out.push_back(value[i]);
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> quoted_values(std::string_view text,
                                                                   std::string_view key) {
  // Appended rather than `"\"" + std::string`, whose inlined insert GCC 12 misreads as an
  // overlapping copy (-Wrestrict) when optimising.
  std::string expression = "\"";
  expression += escape_pattern(key);
  expression += R"re("\s+"([^"]+)")re";
  const auto pattern = Pattern::compile(expression);
  if (!pattern) return std::unexpected(pattern.error());
  std::vector<std::string> values;
  pattern->for_each_first_group(
      text, [&](std::string_view value) { values.push_back(undouble_backslashes(value)); });
  return values;
}

}  // namespace torvane::location
