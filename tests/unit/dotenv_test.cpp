// SPDX-License-Identifier: MIT
#include "shell/dotenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"

namespace torvane::shell {
namespace {

namespace fs = std::filesystem;

using Assignments = std::vector<std::pair<std::string, std::string>>;

// A "#" starts a comment only after whitespace: "x#y" and "#x" are kept. Double quotes allow
// escapes and span lines, single quotes keep text literally, and "\r\n" endings are accepted.
// Parsing stops at the first bad line. For example, an unterminated quote swallows the rest of the
// file and leaves nothing, and a bare "export" is rejected.
TEST(ParseDotenv, ReadsUpToTheFirstLineItCannotParse) {
  struct Case {
    const char* text;
    Assignments expected;
  };
  const Case cases[] = {
      {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"export A=1\n  export B = 2  \n", {{"A", "1"}, {"B", "2"}}},
      {"# comment\n\n   # indented comment\nA=1", {{"A", "1"}}},
      {"A=1 # trailing comment\nB=x#y\nC=3\t# tab before\n",
       {{"A", "1"}, {"B", "x#y"}, {"C", "3"}}},
      {"A=\nB=\"\"\nC= # only a comment\nD=#x\n", {{"A", ""}, {"B", ""}, {"C", ""}, {"D", "#x"}}},
      {"A=\"x # not a comment\" # comment\n", {{"A", "x # not a comment"}}},
      {R"(A="a\nb\t\"c\"\\")", {{"A", "a\nb\t\"c\"\\"}}},
      {R"(A='$HOME \n kept')", {{"A", "$HOME \\n kept"}}},
      {"A=\"first\nsecond\"\nB=3", {{"A", "first\nsecond"}, {"B", "3"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"A.B_9=1", {{"A.B_9", "1"}}},
      // Stops at the first bad line; what came before stays.
      {"A=1\nnot an assignment\nB=2", {{"A", "1"}}},
      {"A=1\nBAD-KEY=2\nB=3", {{"A", "1"}}},
      {"A=1\n=2\nB=3", {{"A", "1"}}},
      {"A=\"unterminated\nB=2\n", {}},
      {"A=\"x\" junk\nB=2", {}},
      {"export\nA=1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_dotenv(c.text), c.expected) << c.text;
  }
}

// Each test starts with the four test variables cleared, so values set by an earlier test cannot
// leak in.
class LoadDotenv : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    for (const char* name : names) set_env(name, std::nullopt);
  }
  // An unset variable is nullopt, which keeps it distinct from one set to the empty string.
  static std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static constexpr const char* names[] = {"TORVANE_TEST_KEPT", "TORVANE_TEST_ADDED",
                                          "TORVANE_TEST_LATER", "TORVANE_TEST_WHERE"};
};

// A value already in the environment is not overwritten. Lines after the bad one are never read,
// so the last variable stays unset.
TEST_F(LoadDotenv, KeepsVariablesAlreadySetAndStopsAtABadLine) {
  set_env("TORVANE_TEST_KEPT", "from the environment");
  write_file(root / ".env",
             "TORVANE_TEST_KEPT=from the file\n"
             "TORVANE_TEST_ADDED=added\n"
             "this line is not an assignment\n"
             "TORVANE_TEST_LATER=never\n");
  load_dotenv(root);
  EXPECT_EQ(env("TORVANE_TEST_KEPT"), "from the environment");
  EXPECT_EQ(env("TORVANE_TEST_ADDED"), "added");
  EXPECT_EQ(env("TORVANE_TEST_LATER"), std::nullopt);
}

// The search walks up from c through b to a and stops at the first .env it finds. The outer file's
// extra variable is therefore never set.
TEST_F(LoadDotenv, TheNearestFileWinsAndOnlyItIsRead) {
  write_file(root / ".env", "TORVANE_TEST_WHERE=outer\nTORVANE_TEST_ADDED=outer\n");
  write_file(root / "a" / ".env", "TORVANE_TEST_WHERE=inner\n");
  std::filesystem::create_directories(root / "a" / "b" / "c");
  load_dotenv(root / "a" / "b" / "c");
  EXPECT_EQ(env("TORVANE_TEST_WHERE"), "inner");
  EXPECT_EQ(env("TORVANE_TEST_ADDED"), std::nullopt);
}

// Whatever stands at `.env` without being a regular file, the search goes on to the
// parent's file. The load runs in a child so that a reader blocking on the FIFO is stopped.
TEST_F(LoadDotenv, OnlyARegularFileCounts) {
  write_file(root / ".env", "TORVANE_TEST_WHERE=outer\n");
  const fs::path inner = root / "inner";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"folder", [](const fs::path& at) { fs::create_directories(at); }},
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
      {"dangling link", [](const fs::path& at) { fs::create_symlink("missing", at); }},
  };
  // Each case starts from an empty inner folder, so what the previous case created cannot affect
  // it.
  for (const Case& c : cases) {
    fs::remove_all(inner);
    fs::create_directories(inner);
    c.make(inner / ".env");
    // If the load blocks on the FIFO, the bounded child's alarm ends it, and the result is then
    // not "outer".
    const std::string where = test::run_in_bounded_child([&] {
      load_dotenv(inner);
      return env("TORVANE_TEST_WHERE").value_or("(unset)");
    });
    EXPECT_EQ(where, "outer") << c.what;
  }
}

TEST_F(LoadDotenv, RunsBeforeTheCommandAtStartUp) {
  // Without HOME in the environment, the `.env` of the working folder supplies it.
  const auto other_home = root / "from-dotenv";
  write_file(root / ".env", "HOME=\"" + other_home.string() + "\"\n");
  // A Steam folder under the new home is what get_steam_debug_info must report, proving HOME came
  // from the .env.
  write_file(other_home / ".local/share/Steam/x", "");
  // The empty value takes HOME out of the program's environment, so only the .env can supply it.
  const auto found = test::run_torvane({"invoke", "get_steam_debug_info"}, {{"HOME", {}}});
  EXPECT_EQ(found.exit_status, 0) << found.err;
  EXPECT_NE(
      found.out.find("\"steam_install_path\":\"" + other_home.string() + "/.local/share/Steam\""),
      std::string::npos)
      << found.out;
}

}  // namespace
}  // namespace torvane::shell
