// SPDX-License-Identifier: MIT
#include "core/catalogue/encrypted_urls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace torvane::catalogue {
namespace {

// Key passed explicitly to decipher_url and to the hand-built HostedTable; the built-in table
// tests further down call the one-argument overloads and never use it.
constexpr std::string_view key = "torvane-boots-7f3c91d2a6e84b05c1e";

// Each case pairs enciphered text with the address it must give, and the case name is printed on
// failure; padding, a dangling character and bad UTF-8 are all accepted rather than rejected.
TEST(DecipherUrl, DecodesBase64ThenUndoesTheKey) {
  struct Case {
    std::string name, enciphered, address;
  };
  const Case cases[] = {
      {"padded with ==", "HA==", "h"},
      {"padding left out", "HA", "h"},
      {"= anywhere is ignored", "H=A=", "h"},
      {"full groups", "HBsGBhJUSgIDQRsRAFkYHh0BTF8AXgQ=", "https://a.test/x.bundle"},
      {"longer than the key: the key repeats",
       "HBsGBhJUSgIEBgMRAANSHlIOSV0BHBVTFkwbAF9aF0JKFUIEExMXSEENAQhZHUxaAx0BTF8AXgQ=",
       "https://files.example.test/boots/a-very-long-name.bundle"},
      {"a lone trailing character is dropped", "GwSNX", "ok\xEF\xBF\xBD"},
      {"invalid UTF-8 becomes U+FFFD", "Faw=", "a\xEF\xBF\xBD"},
      {"no text", "", ""},
      {"padding only", "==", ""},
      {"one character gives no byte", "A", ""},
  };
  // Every case runs even after one fails, since EXPECT_EQ does not stop the loop.
  for (const auto& c : cases) {
    EXPECT_EQ(decipher_url(c.enciphered, key), c.address) << c.name;
  }
}

TEST(GetDecryptedUrl, MatchesNamesExactly) {
  // A present entry whose enciphered text is empty must still be told apart from an absent one.
  const HostedEntry entries[] = {{"Boots", "HA=="}, {"Empty", ""}};
  const HostedTable table{entries, key};

  EXPECT_EQ(get_decrypted_url("Boots", table), "h");
  EXPECT_EQ(get_decrypted_url("Empty", table), "");  // present, though empty
  // The lookup is exact: case, a trailing space and the empty name all miss, even though an entry
  // deciphers to "".
  EXPECT_EQ(get_decrypted_url("boots", table), std::nullopt);
  EXPECT_EQ(get_decrypted_url("Boots ", table), std::nullopt);
  EXPECT_EQ(get_decrypted_url("", table), std::nullopt);
}

struct Row {
  std::string name, address;
  std::optional<std::string> checksum;
};

// The table this test program was built with, read back from its plain source.
std::vector<Row> plain_test_table() {
  // The file named by TORVANE_TEST_HOSTED_TABLE is read line by line as name, tab, address and an
  // optional second tab with a checksum; empty lines and lines starting with '#' are skipped.
  std::ifstream in(TORVANE_TEST_HOSTED_TABLE, std::ios::binary);
  std::vector<Row> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    // With only one tab, `second` is npos, so the address runs to the end of the line and the
    // checksum stays nullopt.
    const auto second = line.find('\t', tab + 1);
    Row row{line.substr(0, tab), line.substr(tab + 1, second - tab - 1), std::nullopt};
    if (second != std::string::npos) row.checksum = line.substr(second + 1);
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(BuiltInHostedTable, GivesBackEveryAddressAndChecksumOfTheTableFile) {
  const auto rows = plain_test_table();
  // The comparison below is only meaningful if the table file really has its five rows.
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& [name, address, checksum] : rows) {
    EXPECT_EQ(get_decrypted_url(name), address) << name;
    EXPECT_EQ(get_hosted_checksum(name), checksum) << name;
  }
  // A name that is not a row of the table gives nothing from either lookup.
  EXPECT_EQ(get_decrypted_url("hosted only"), std::nullopt);
  EXPECT_EQ(get_hosted_checksum("hosted only"), std::nullopt);
}

TEST(BuiltInHostedTable, HoldsNoAddressAsPlainText) {
  // The running test binary reads its own bytes through /proc/self/exe, which exists only on
  // Linux.
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::ostringstream program;
  program << in.rdbuf();
  ASSERT_GT(program.str().size(), 0u);
  for (const auto& row : plain_test_table()) {
    // A row without a checksum yields "", which is skipped so that the search does not trivially
    // match.
    for (const std::string& text : {row.address, row.checksum.value_or("")}) {
      if (text.empty()) continue;
      EXPECT_EQ(program.str().find(text), std::string::npos) << text;
      // The second half is searched for too, so an address whose tail alone is stored in the clear
      // is still caught.
      EXPECT_EQ(program.str().find(text.substr(text.size() / 2)), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace torvane::catalogue
