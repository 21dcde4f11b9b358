// SPDX-License-Identifier: MIT
// One-click links: what a pack's page may hand the program, and every form that is refused.
#include "shell/add_link.h"

#include <gtest/gtest.h>

namespace torvane::shell {
namespace {

// A 64-digit upper-case hexadecimal checksum. The second case expects it back in lower case, so
// the parser folds the digits' case.
constexpr std::string_view sum = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

// A link of exactly `size` bytes, to https://example.org/aaa...
constexpr std::string_view long_link_start = "torvane://add?url=https%3A%2F%2Fexample.org%2F";
// Pads with 'a' so the whole link is exactly size bytes. size must be at least the prefix's
// length. With size equal to link_limit, the decoded url ends in link_limit minus the prefix
// length 'a's, as the last case expects.
std::string long_link(std::size_t size) {
  return std::string(long_link_start) + std::string(size - long_link_start.size(), 'a');
}

// Builds the prefixed text most refusals carry; the two user-name cases are compared with a text
// of their own instead.
std::string refused(std::string_view reason) {
  return "This link cannot be used: " + std::string(reason);
}

// Each case pairs a link with the url, host, name and checksum it must yield. An empty "name="
// reads as no name, an upper-case scheme and command with a trailing slash still count, the url's
// own "?y=1" survives while "#top" is dropped, and a decoded space is sent re-encoded as %20.
TEST(AddLink, ReadsTheAddressNameAndChecksum) {
  const struct {
    std::string link;
    std::string url;
    std::string host;
    std::optional<std::string> name;
    std::optional<std::string> sha256;
  } cases[] = {
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fboots%2Fgold.zip",
       "https://example.org/boots/gold.zip", "example.org", std::nullopt, std::nullopt},
      {"torvane://add?url=http%3A%2F%2F127.0.0.1%3A8080%2Fa.bundle&name=Gold%20Rush&sha256=" +
           std::string(sum),
       "http://127.0.0.1:8080/a.bundle", "127.0.0.1", "Gold Rush",
       "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
      // Unencoded addresses, a trailing slash, unknown keys and a fragment are tolerated.
      {"TORVANE://ADD/?name=Reds&future=1&url=https://files.example.com/x?y=1#top",
       "https://files.example.com/x?y=1", "files.example.com", "Reds", std::nullopt},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa&name=", "https://example.org/a",
       "example.org", std::nullopt, std::nullopt},
      // Spaces are sent encoded rather than refused.
      {"torvane://add?url=https%3A%2F%2Fexample.org%2FGold%20Boots.zip%3Fv%3D1%202",
       "https://example.org/Gold%20Boots.zip?v=1%202", "example.org", std::nullopt, std::nullopt},
      // An internationalised host is fetched, and shown, in its ASCII form, so that a
      // look-alike (a Cyrillic "е" for the "e") shows as the other host it is.
      {"torvane://add?url=https%3A%2F%2Fb%C3%BCcher.example%2Fa.zip",
       "https://xn--bcher-kva.example/a.zip", "xn--bcher-kva.example", std::nullopt, std::nullopt},
      {"torvane://add?url=https%3A%2F%2F%D0%B5xample.org%2Fa", "https://xn--xample-2of.org/a",
       "xn--xample-2of.org", std::nullopt, std::nullopt},
      // The longest link taken.
      {long_link(link_limit),
       "https://example.org/" + std::string(link_limit - long_link_start.size(), 'a'),
       "example.org", std::nullopt, std::nullopt},
  };
  // SCOPED_TRACE prints the link with any failure, so a failing row can be told apart from the
  // others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto link = parse_add_link(c.link);
    // ASSERT rather than EXPECT: reading link-> after a failed parse would read a value that is
    // not there, so the test stops and prints the parser's own reason.
    ASSERT_TRUE(link) << link.error().text;
    EXPECT_EQ(link->url, c.url);
    EXPECT_EQ(link->host, c.host);
    EXPECT_EQ(link->name, c.name);
    EXPECT_EQ(link->sha256, c.sha256);
  }
}

// Every row gives the exact text. "addx" and "torvane:add" show that the command must be exactly
// add and follow "//". A decoded newline or NUL, a cut "%2" and a non-hex "%ZZ" count as bad
// encoding. A second url is refused rather than one of them chosen. The checksum must be exactly
// 64 hexadecimal digits, so both a short one and 63 digits plus 'g' fail.
TEST(AddLink, RefusesEveryOtherForm) {
  const struct {
    std::string link;
    std::string text;
  } cases[] = {
      {"torvane://install?url=https%3A%2F%2Fexample.org%2Fa",
       refused("it is not an \"add\" link (torvane://add?url=...)")},
      {"torvane://addx?url=https%3A%2F%2Fexample.org%2Fa",
       refused("it is not an \"add\" link (torvane://add?url=...)")},
      {"torvane:add", refused("it is not an \"add\" link (torvane://add?url=...)")},
      {"torvane://add?name=Gold", refused("it names no web address")},
      {"torvane://add?url=", refused("it names no web address")},
      {"torvane://add?url=file%3A%2F%2F%2Fetc%2Fpasswd",
       refused("the address is not a web address (http or https)")},
      {"torvane://add?url=ftp%3A%2F%2Fexample.org%2Fa",
       refused("the address is not a web address (http or https)")},
      {"torvane://add?url=%2Fhome%2Fplayer%2Fa.zip",
       refused("the address is not a web address (http or https)")},
      {"torvane://add?url=javascript%3Aalert(1)",
       refused("the address is not a web address (http or https)")},
      // The host shown must be the host fetched: user-info could fake it.
      {"torvane://add?url=https%3A%2F%2Ftrusted.example%40evil.example%2Fa",
       "An address with a user name cannot be used"},
      {"torvane://add?url=https%3A%2F%2Fplayer%3Asecret%40example.org%2Fa",
       "An address with a user name cannot be used"},
      {"torvane://add?url=https%3A%2F%2Fexample%20.org%2Fa",
       refused("the address is not a web address (http or https)")},
      // Refused whole, never cut: what is cut off could be its checksum.
      {long_link(link_limit + 1), refused("it is too long")},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa&sha256=abc",
       refused("the checksum is not a SHA-256 sum (64 hexadecimal digits)")},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa&sha256=" + std::string(63, 'a') + "g",
       refused("the checksum is not a SHA-256 sum (64 hexadecimal digits)")},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa&url=https%3A%2F%2Fother.example%2Fb",
       refused("\"url\" is given twice")},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa%0A.evil.example",
       refused("\"url\" is not correctly encoded")},
      {"torvane://add?url=https%3A%2F%2Fexample.org%00.evil",
       refused("\"url\" is not correctly encoded")},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa%2",
       refused("\"url\" is not correctly encoded")},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa&name=%ZZ",
       refused("\"name\" is not correctly encoded")},
  };
  // Each link is parsed on its own, with the link traced on failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto link = parse_add_link(c.link);
    // ASSERT_FALSE guards error(), which may only be read from a failed result.
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error(), c.text);
  }
}

// Only the scheme at the very start decides, in any letter case, and nothing after the colon is
// checked here. A path that merely contains "torvane:" further in is not a link.
TEST(AddLink, TellsLinksFromOptions) {
  EXPECT_TRUE(is_link("torvane://add?url=x"));
  EXPECT_TRUE(is_link("Torvane:whatever"));
  EXPECT_FALSE(is_link("--automation"));
  EXPECT_FALSE(is_link("/home/player/torvane:x"));
}

}  // namespace
}  // namespace torvane::shell
