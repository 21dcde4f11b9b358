// SPDX-License-Identifier: MIT
// One-click links: what a pack's page may hand the program, and every form that is refused.
#include "shell/add_link.h"

#include <gtest/gtest.h>

namespace torvane::shell {
namespace {

constexpr std::string_view sum = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto link = parse_add_link(c.link);
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(link->url, c.url);
    EXPECT_EQ(link->host, c.host);
    EXPECT_EQ(link->name, c.name);
    EXPECT_EQ(link->sha256, c.sha256);
  }
}

TEST(AddLink, RefusesEveryOtherForm) {
  const struct {
    std::string link;
    std::string reason;
  } cases[] = {
      {"torvane://install?url=https%3A%2F%2Fexample.org%2Fa",
       "it is not an \"add\" link (torvane://add?url=...)"},
      {"torvane://addx?url=https%3A%2F%2Fexample.org%2Fa",
       "it is not an \"add\" link (torvane://add?url=...)"},
      {"torvane:add", "it is not an \"add\" link (torvane://add?url=...)"},
      {"torvane://add?name=Gold", "it names no web address"},
      {"torvane://add?url=", "it names no web address"},
      {"torvane://add?url=file%3A%2F%2F%2Fetc%2Fpasswd",
       "the address is not a web address (http or https)"},
      {"torvane://add?url=ftp%3A%2F%2Fexample.org%2Fa",
       "the address is not a web address (http or https)"},
      {"torvane://add?url=%2Fhome%2Fplayer%2Fa.zip",
       "the address is not a web address (http or https)"},
      {"torvane://add?url=javascript%3Aalert(1)",
       "the address is not a web address (http or https)"},
      // The host shown must be the host fetched: user-info could fake it.
      {"torvane://add?url=https%3A%2F%2Ftrusted.example%40evil.example%2Fa",
       "the address is not a web address (http or https)"},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa&sha256=abc",
       "the checksum is not a SHA-256 sum (64 hexadecimal digits)"},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa&sha256=" + std::string(63, 'a') + "g",
       "the checksum is not a SHA-256 sum (64 hexadecimal digits)"},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa&url=https%3A%2F%2Fother.example%2Fb",
       "\"url\" is given twice"},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa%0A.evil.example",
       "\"url\" is not correctly encoded"},
      {"torvane://add?url=https%3A%2F%2Fexample.org%00.evil", "\"url\" is not correctly encoded"},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa%2", "\"url\" is not correctly encoded"},
      {"torvane://add?url=https%3A%2F%2Fexample.org%2Fa&name=%ZZ",
       "\"name\" is not correctly encoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto link = parse_add_link(c.link);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error(), c.reason);
  }
}

TEST(AddLink, TellsLinksFromOptions) {
  EXPECT_TRUE(is_link("torvane://add?url=x"));
  EXPECT_TRUE(is_link("Torvane:whatever"));
  EXPECT_FALSE(is_link("--automation"));
  EXPECT_FALSE(is_link("/home/player/torvane:x"));
}

}  // namespace
}  // namespace torvane::shell
