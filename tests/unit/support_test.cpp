// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "core/support/errors.h"
#include "core/support/regex.h"
#include "core/support/text.h"
#include "tests/unit/helpers.h"

namespace torvane {
namespace {

TEST(OsErrorText, AppendsTheErrorNumber) {
  // Both overloads give the system's message for the number followed by "(os error N)", whether
  // the number comes as a plain int or as a std::error_code.
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory (os error 2)");
}

// The page acts on the kind's name, and context added on the way up must never turn a
// cancel into a failure.
TEST(Errors, ContextKeepsTheKindAndThePageReadsItsName) {
  // The page compares against these exact strings, so renaming an enumerator's string breaks the
  // page as well as this table.
  const std::pair<ErrorKind, std::string_view> kinds[] = {
      {ErrorKind::other, "other"},
      {ErrorKind::unreachable, "unreachable"},
      {ErrorKind::interrupted, "interrupted"},
      {ErrorKind::cancelled, "cancelled"},
      {ErrorKind::not_a_bundle, "not_a_bundle"},
  };
  for (const auto& [kind, name] : kinds) {
    // Tags any failure inside the loop with the kind's name, so a failing row can be identified.
    SCOPED_TRACE(name);
    EXPECT_EQ(kind_name(kind), name);
    const Error inner(kind, "Stopped");
    EXPECT_EQ(inner.prefixed("Error copying: "), Error(kind, "Error copying: Stopped"));
    // Each prefixed call puts its text before the whole current message, so the last one applied
    // ends up outermost while the kind is carried through unchanged.
    EXPECT_EQ(Error(inner).prefixed("Error copying: ").prefixed("Install: "),
              Error(kind, "Install: Error copying: Stopped"));
  }
}

TEST(LossyUtf8, ReplacesEachInvalidSequence) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated three-byte sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.input;
    // Input is valid exactly when lossy conversion leaves it unchanged, so one table checks both
    // functions.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted(std::string_view("/a b/c")), "\"/a b/c\"");
  EXPECT_EQ(quoted(std::string_view("say \"hi\"\\\n\t\x01")), R"("say \"hi\"\\\n\t\u{1}")");
  // An invalid byte is shown as a \x escape rather than replaced.
  EXPECT_EQ(quoted(std::string_view("\xFF")), R"("\xFF")");
  EXPECT_EQ(quoted(std::filesystem::path("/caf\xC3\xA9")), "\"/caf\xC3\xA9\"");
}

TEST(TrimUnicodeSpace, RemovesOnlyOuterWhiteSpace) {
  EXPECT_EQ(trim_unicode_space(" \t\n a b \r\n"), "a b");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80x\xC2\xA0"), "x");      // ideographic space, NBSP
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not
  EXPECT_EQ(trim_unicode_space("   "), "");
}

TEST(Pattern, BackslashSMatchesUnicodeWhiteSpace) {
  const auto pattern = Pattern::compile(R"(a\s+([^\s]+))");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->first_group("a\xE2\x80\x83value next"), "value");  // em space
  EXPECT_EQ(pattern->first_group("a\xC2\x85"
                                 "x"),
            "x");                                        // NEL
  // A zero-width space is not white space, so \s+ fails and no group is returned.
  EXPECT_FALSE(pattern->first_group("a\xE2\x80\x8Bx"));  // zero-width space
  const auto escaped = Pattern::compile(R"(a\\s)");
  ASSERT_TRUE(escaped);
  // The pattern has no capture group, so a match may show up through either accessor.
  EXPECT_TRUE(escaped->first_group("a\\s").has_value() || escaped->groups("a\\s").has_value());
}

TEST(Pattern, ReportsCompileErrors) {
  EXPECT_FALSE(Pattern::compile("(unclosed"));
  const std::string broken[] = {"a", "(unclosed"};
  // One bad pattern fails the whole set.
  EXPECT_FALSE(PatternSet::compile(broken));
}

TEST(PatternSet, TellsWhichPatternsMatchAnywhere) {
  const std::string patterns[] = {R"(x\s+y)", "absent", "^start", R"(end$)"};
  const auto set = PatternSet::compile(patterns);
  ASSERT_TRUE(set);
  // One flag per pattern in input order; ^ and $ anchor to the whole text.
  EXPECT_EQ(set->matching("start x\xE2\x80\x83y end"),
            std::vector<bool>({true, false, true, true}));
  // "start" appears here but not at the beginning, so ^start is false.
  EXPECT_EQ(set->matching("no start"), std::vector<bool>({false, false, false, false}));
}

}  // namespace
}  // namespace torvane
