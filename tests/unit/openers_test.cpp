// SPDX-License-Identifier: MIT
#include "shell/openers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/unit/helpers.h"
#include "tests/unit/sandbox.h"

namespace torvane::shell {
namespace {

// A fake opener first on PATH: every start appends "argc|arg|arg..." as one line.
class Openers : public test::Sandbox {
 protected:
  // Installs a shell script named opener_program in root/bin and puts that folder first on PATH,
  // so open_url and open_directory start it instead of the desktop's opener. Each start appends
  // the argument count and then each argument, joined by '|'. For example, one argument "/x"
  // records "1|/x".
  void SetUp() override {
    Sandbox::SetUp();
    record_ = root / "opened.txt";
    const auto bin = root / "bin";
    write_file(bin / opener_program,
               "#!/bin/sh\n"
               "line=\"$#\"\n"
               "for arg in \"$@\"; do line=\"$line|$arg\"; done\n"
               "printf '%s\\n' \"$line\" >> '" +
                   record_.string() + "'\n");
    // A freshly written file carries no execute bit, and PATH lookup passes over a file that
    // cannot be executed.
    chmod((bin / opener_program).c_str(), 0755);
    const char* path = std::getenv("PATH");
    // An unset PATH leaves nothing after the colon, so only the fake opener's folder is searched
    // first.
    set_env("PATH", bin.string() + ":" + (path ? path : ""));
  }

  // The opener may still be writing when the command answers: poll until it has written
  // `count` lines.
  std::vector<std::string> wait_for_starts(std::size_t count) {
    // Returns whatever was read by the deadline even when it holds fewer than `count` lines, so
    // callers assert the count themselves.
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + test::patience;
    while (std::chrono::steady_clock::now() < deadline) {
      lines = test::lines_of(read_file(record_));
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }

  std::filesystem::path record_;
};

// Every start appends one line, so after case i the record holds i + 1 lines and the newest is
// last.
TEST_F(Openers, HandTheItemToTheOpenerAsItsOnlyArgument) {
  struct Case {
    bool url;
    std::string item;
    std::string recorded;
  };
  const std::string games = (root / "Games").string();
  // The folder name carries shell syntax. The absence of "pwned" at the end shows the item reached
  // the opener as one argument and was never run by a shell.
  const std::string odd = (root / "odd $(touch pwned); 'x' \"y\"").string();
  std::filesystem::create_directories(games);
  std::filesystem::create_directories(odd);
  const Case cases[] = {
      {false, games, "1|" + games},
      {false, odd, "1|" + odd},
      {true, "https://example.com/a?b=1&c=2", "1|https://example.com/a?b=1&c=2"},
      {true, "HTTP://example.com", "1|HTTP://example.com"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto started = c.url ? open_url(c.item) : open_directory(c.item);
    ASSERT_TRUE(started) << c.item << ": " << started.error().text;
    const auto lines = wait_for_starts(i + 1);
    ASSERT_EQ(lines.size(), i + 1) << c.item;
    EXPECT_EQ(lines.back(), c.recorded);
  }
  EXPECT_FALSE(std::filesystem::exists(root / "pwned"));
}

// Every refusal here uses the same message, covering other schemes, a leading dash, a bare path,
// the empty string and a scheme with no "://". An uppercase "HTTP" is accepted in the test above.
TEST_F(Openers, RefuseAddressesThatAreNotWebAddresses) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/x",
                          "steam://run/1", "-https://example.com", "/etc/passwd", "", "https"}) {
    const auto started = open_url(url);
    ASSERT_FALSE(started) << url;
    EXPECT_EQ(started.error(),
              "Error opening URL: only web addresses (http or https) can be opened");
  }
  // Started nothing: the next start is the first one recorded.
  ASSERT_TRUE(open_url("https://example.com"));
  EXPECT_EQ(wait_for_starts(1), std::vector<std::string>{"1|https://example.com"});
}

// A folder is refused when given as a URL, when missing, when it is a regular file, when relative,
// or when it looks like an option. The message repeats the item verbatim, even when it is empty.
TEST_F(Openers, OpenOnlyExistingLocalFolders) {
  write_file(root / "notes.txt", "not a folder");
  std::filesystem::create_directories(root / "Games");
  const std::string items[] = {
      "file://" + (root / "Games").string(),
      "smb://server/share",
      "javascript:alert(1)",
      "https://example.com",
      (root / "missing").string(),
      (root / "notes.txt").string(),
      "Games",  // relative, however the working folder lies
      "-n",     // would be read as an option of the opener
      "--help",
      "",
  };
  for (const auto& item : items) {
    const auto started = open_directory(item);
    ASSERT_FALSE(started) << item;
    EXPECT_EQ(started.error(), "Error opening directory: not a folder: " + item);
  }
  ASSERT_TRUE(open_directory((root / "Games").string()));
  EXPECT_EQ(wait_for_starts(1), std::vector<std::string>{"1|" + (root / "Games").string()});
}

// The desktop's answer reaches the caller: an opener that cannot open the item fails the
// command with its reason, one that keeps running (it waits for the program it started)
// counts as success once the verdict time has passed.
TEST_F(Openers, ReportWhenTheDesktopCannotOpenTheItem) {
  // The loop only rewrites the script; PATH still points at root/bin from SetUp.
  struct Case {
    const char* name;
    std::string script;  // the opener's body
    std::string error;   // empty: success
  };
  const std::string folder = (root / "Games").string();
  std::filesystem::create_directories(folder);
  const std::string name = opener_program;
  // The first complaint loses its "opener_program: " prefix. Blank and whitespace-only stderr
  // lines are skipped when the last reason is chosen. With no stderr, exit 3 means "no program"
  // and any other exit code is reported as a number. Output on stderr with exit 0 is still
  // success.
  const Case cases[] = {
      {"its own complaint, without its name",
       "echo \"" + name + ": no method available for opening '$1'\" >&2\nexit 3",
       "Could not open " + folder + ": no method available for opening '" + folder + "'"},
      {"the last line that says something",
       "printf 'first line\\nthe real reason\\n\\n  \\n' >&2\nexit 4",
       "Could not open " + folder + ": the real reason"},
      {"silent, no program for it", "exit 3",
       "Could not open " + folder + ": no program to open it was found"},
      {"silent, another failure", "exit 1",
       "Could not open " + folder + ": the desktop's opener failed (exit status 1)"},
      {"stopped by a signal", "kill -9 $$",
       "Could not open " + folder + ": the opener was stopped by signal 9"},
      {"a complaint on success is no failure", "echo 'gio: a warning' >&2\nexit 0", ""},
      {"still running after the verdict time", "sleep 30", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(root / "bin" / opener_program, "#!/bin/sh\n" + c.script + "\n");
    const auto opened = open_directory(folder);
    if (c.error.empty()) {
      EXPECT_TRUE(opened) << opened.error().text;
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.error);
    }
  }
  // For a URL, exit status 2 is reported as "it does not exist".
  write_file(root / "bin" / opener_program, "#!/bin/sh\nexit 2\n");
  const auto url = open_url("https://example.com/x");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "Could not open https://example.com/x: it does not exist");
}

TEST_F(Openers, ReportTheSystemErrorWhenTheOpenerIsNotOnThePath) {
  // A PATH holding only an empty folder makes the start itself fail. The message carries the
  // system's text and errno, here 2.
  set_env("PATH", (root / "empty").string());
  const auto directory = open_directory(root.string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Error opening directory: No such file or directory (os error 2)");
  const auto url = open_url("https://example.com");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "Error opening URL: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace torvane::shell
