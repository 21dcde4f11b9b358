// SPDX-License-Identifier: MIT
#include "core/settings/settings.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"

namespace torvane::settings {
namespace {

namespace fs = std::filesystem;
using test::capture_stdout;

using Loaded = std::expected<std::optional<std::string>, Error>;
using Saved = std::expected<void, Error>;

// Turns a load into one comparable string ("error: " plus text, "value: " plus the loaded text, or
// "none"), so an expectation and its failure message show the whole outcome.
std::string describe(const Loaded& loaded) {
  if (!loaded) return "error: " + loaded.error().text;
  return *loaded ? "value: " + **loaded : "none";
}

// Named apart from describe(Loaded): libc++ 16 rejects the overload set, trying to build a
// Loaded from a Saved.
std::string describe_saved(const Saved& saved) {
  return saved ? "ok" : "error: " + saved.error().text;
}

// Paths are derived from home on each call, so they follow the HOME the Sandbox exported; with
// XDG_CONFIG_HOME unset the folder lies under home/.config.
class Settings : public test::Sandbox {
 protected:
  fs::path config() const { return home / ".config/Torvane-Selector"; }
  fs::path selection() const { return config() / "selected_collection.txt"; }
  fs::path custom() const { return config() / "custom_install_directory.txt"; }
};

// Order matters: the custom-directory load runs first and must create nothing, then the selection
// load creates the folder but writes no file into it.
TEST_F(Settings, FirstRunLoadsNothingAndOnlyTheSelectionLoadCreatesTheFolder) {
  EXPECT_EQ(describe(load_custom_install_directory()), "none");
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_EQ(describe(load_selected_collection()), "none");
  EXPECT_TRUE(fs::is_directory(config()));
  EXPECT_FALSE(fs::exists(selection()));
}

TEST_F(Settings, XdgConfigHomeHoldsTheSettingsFolder) {
  const fs::path config_home = root / "xdg-config";
  // set_env keeps the change only until TearDown, so later tests again see no XDG_CONFIG_HOME.
  set_env("XDG_CONFIG_HOME", config_home.string());
  ASSERT_EQ(describe_saved(save_selected_collection("Gold")), "ok");
  ASSERT_EQ(describe_saved(save_custom_install_directory("/Games/FM")), "ok");
  EXPECT_EQ(read_file(config_home / "Torvane-Selector/selected_collection.txt"), "Gold");
  EXPECT_EQ(read_file(config_home / "Torvane-Selector/custom_install_directory.txt"), "/Games/FM");
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(Settings, SavingNoSelectionEmptiesTheFile) {
  ASSERT_EQ(describe_saved(save_selected_collection("Free Collection")), "ok");
  EXPECT_EQ(describe(load_selected_collection()), "value: Free Collection");
  // Saving nullopt keeps the file but leaves zero bytes in it, and an empty file then loads as
  // none.
  ASSERT_EQ(describe_saved(save_selected_collection(std::nullopt)), "ok");
  ASSERT_TRUE(fs::exists(selection()));
  EXPECT_EQ(read_file(selection()), "");
  EXPECT_EQ(describe(load_selected_collection()), "none");
}

TEST_F(Settings, SelectionIsStoredAsReceivedAndLoadedTrimmed) {
  struct Case {
    std::string saved, stored, loaded;
  };
  // Each case is saved, read back raw and loaded: the save writes the text byte for byte, the load
  // trims leading and trailing whitespace (the multibyte sequences around Wide too) but keeps
  // inner tabs and double spaces, and whitespace-only or empty text loads as none.
  const Case cases[] = {
      {" Free Collection \n", " Free Collection \n", "value: Free Collection"},
      {"Inner  spaces\tkept", "Inner  spaces\tkept", "value: Inner  spaces\tkept"},
      {"\xE3\x80\x80Wide\xC2\xA0", "\xE3\x80\x80Wide\xC2\xA0", "value: Wide"},
      {" \t\r\n", " \t\r\n", "none"},
      {"", "", "none"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(describe_saved(save_selected_collection(c.saved)), "ok");
    EXPECT_EQ(read_file(selection()), c.stored) << c.saved;
    EXPECT_EQ(describe(load_selected_collection()), c.loaded) << c.saved;
  }
}

TEST_F(Settings, CustomFolderIsTrimmedBeforeItIsStored) {
  struct Case {
    std::string saved, stored, loaded;
  };
  // Unlike the selection, the custom folder is trimmed before writing: "/Games/aa\n" is stored as
  // "/Games/aa", and " \n " is stored as nothing and then loads as none.
  const Case cases[] = {
      {"  /Games/FM 26/aa  ", "/Games/FM 26/aa", "value: /Games/FM 26/aa"},
      {"/Games/aa\n", "/Games/aa", "value: /Games/aa"},
      {"\xE2\x80\x83/Games/aa\xE2\x80\xA8", "/Games/aa", "value: /Games/aa"},
      {" \n ", "", "none"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(describe_saved(save_custom_install_directory(c.saved)), "ok");
    EXPECT_EQ(read_file(custom()), c.stored) << c.saved;
    EXPECT_EQ(describe(load_custom_install_directory()), c.loaded) << c.saved;
  }
}

TEST_F(Settings, FilesAreReadTrimmedAndMustBeUtf8) {
  struct Case {
    std::string content, selection, custom;
  };
  // One content goes into both files so the two loaders are compared on the same bytes;
  // whitespace-only content loads as none, and invalid UTF-8 makes each loader name its own file
  // in the error.
  const Case cases[] = {
      {"  \t\r\n \xC2\x85", "none", "none"},
      {"\n  Pro Boots \n", "value: Pro Boots", "value: Pro Boots"},
      {"Boots\xFF",
       "error: Error reading selected collection file: stream did not contain valid UTF-8",
       "error: Error reading custom install directory: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(selection(), c.content);
    write_file(custom(), c.content);
    EXPECT_EQ(describe(load_selected_collection()), c.selection);
    EXPECT_EQ(describe(load_custom_install_directory()), c.custom);
  }
}

// A file and a dangling link in the folder's place get the same answer: the system's own.
TEST_F(Settings, SettingsFolderTakenByAFileOrADanglingLink) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  // Creating a folder where any entry already exists fails with error 17, even when that entry is
  // a link pointing nowhere, so the file and the dangling link share one expectation.
  const std::string exists = "File exists (os error 17)";
  const Case cases[] = {
      {"file", [&] { write_file(config(), "not a folder"); }, exists},
      {"dangling link",
       [&] {
         // The parent .config must exist before the link can be made at config().
         fs::create_directories(config().parent_path());
         fs::create_symlink("missing", config());
       },
       exists},
      {"file in the parent's place", [&] { write_file(config().parent_path(), "not a folder"); },
       "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // home is rebuilt each round so the entry the previous case planted is gone.
    fs::remove_all(home);
    fs::create_directories(home);
    c.make();
    // Both saves fail with the creation error; the selection load only prints a warning and
    // answers none, and the custom-directory load answers none too.
    EXPECT_EQ(describe_saved(save_selected_collection("x")),
              "error: Error creating config directory: " + c.error);
    EXPECT_EQ(describe_saved(save_custom_install_directory("/x")),
              "error: Error creating config directory: " + c.error);
    // loaded is filled inside the lambda so that the printed text and the answer can be checked
    // separately.
    Loaded loaded;
    EXPECT_EQ(capture_stdout([&] { loaded = load_selected_collection(); }),
              "Warning: Could not create config directory: " + c.error + "\n");
    EXPECT_EQ(describe(loaded), "none");
    EXPECT_EQ(describe(load_custom_install_directory()), "none");
  }
}

// A setting file that is a FIFO, a device or a folder is never waited on nor read without
// end: loading reports it, saving into a FIFO fails at once. Each case runs in a child so
// that a reader that blocks or never stops is stopped.
TEST_F(Settings, SettingFilesThatAreNotRegularFiles) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string loads;  // the reason in both loads' errors
    std::string saves;  // the reason in both saves' errors, or empty when the save works
  };
  // Loads refuse a FIFO and the device link with "not a regular file" and a folder with error 21;
  // saves fail into a FIFO with error 6 and into a folder with error 21, and succeed into the
  // /dev/zero link (empty saves means "ok").
  const Case cases[] = {
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       "not a regular file", "No such device or address (os error 6)"},
      {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       "not a regular file", ""},
      {"folder", [](const fs::path& at) { fs::create_directories(at); },
       "Is a directory (os error 21)", "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The config folder is rebuilt each round so the previous case's FIFO, link or folder is gone.
    fs::remove_all(config());
    fs::create_directories(config());
    c.make(selection());
    c.make(custom());
    // All four operations run in one bounded child and their answers are joined by newlines, so
    // one comparison covers them all and a read that hangs ends at the child's limit instead of
    // hanging the test.
    const std::string answers = test::run_in_bounded_child([] {
      return describe(load_selected_collection()) + "\n" +
             describe(load_custom_install_directory()) + "\n" +
             describe_saved(save_selected_collection("x")) + "\n" +
             describe_saved(save_custom_install_directory("/x"));
    });
    // For the /dev/zero case this gives "ok"; otherwise "error: " plus the prefix plus the case's
    // reason.
    const auto saved = [&](const std::string& prefix) {
      return c.saves.empty() ? std::string("ok") : "error: " + prefix + c.saves;
    };
    EXPECT_EQ(answers, "error: Error reading selected collection file: " + c.loads + "\n" +
                           "error: Error reading custom install directory: " + c.loads + "\n" +
                           saved("Error saving selected collection: ") + "\n" +
                           saved("Error saving custom install directory: "));
  }
}

TEST_F(Settings, EmptyHomeFallsBackToTheUserDatabase) {
  const passwd* user = getpwuid(getuid());
  // The fallback can only be checked where the user database has a non-empty home entry for this
  // uid.
  if (user == nullptr || user->pw_dir == nullptr || *user->pw_dir == '\0') {
    GTEST_SKIP() << "the user database records no home folder for this user";
  }
  // HOME set to the empty string is not used: the expected folder is built from pw_dir instead.
  set_env("HOME", "");
  const fs::path expected = fs::path(user->pw_dir) / ".config" / "Torvane-Selector";
  const auto dir = get_config_dir();
  ASSERT_TRUE(dir) << dir.error().text;
  EXPECT_EQ(*dir, expected);
  // The real home may already hold the folder, so the check compares before and after instead of
  // expecting it absent.
  const bool existed = fs::exists(expected);
  (void)load_custom_install_directory();
  EXPECT_EQ(fs::exists(expected), existed) << "the load must create nothing";
}

// Every operation in a child whose user id has no entry in the user database and which
// has no HOME.
TEST_F(Settings, WithoutAnyHomeEveryOperationFails) {
  // A uid with no database entry; the test is skipped where it does exist, since the database
  // could then supply a home.
  constexpr uid_t unknown = 47113;
  if (getpwuid(unknown) != nullptr) GTEST_SKIP() << "user id " << unknown << " exists here";
  const std::string answer = test::run_in_child([] {
    unsetenv("HOME");
    // setgroups and setgid come before setuid because changing groups needs the privilege that
    // setuid gives up.
    if (setgroups(0, nullptr) != 0 || setgid(unknown) != 0 || setuid(unknown) != 0) {
      return std::string("child failed: cannot drop privileges");
    }
    const auto dir = get_config_dir();
    return (dir ? "folder: " + dir->string() : "error: " + dir.error().text) + "\n" +
           describe(load_selected_collection()) + "\n" +
           describe_saved(save_selected_collection("x")) + "\n" +
           describe(load_custom_install_directory()) + "\n" +
           describe_saved(save_custom_install_directory("/x"));
  });
  // Without root the child cannot change identity and answers this text, and the test skips.
  if (answer.starts_with("child failed: cannot drop privileges")) {
    GTEST_SKIP() << "cannot switch to another user id (not running as root)";
  }
  const std::string failed = "error: Could not find config directory";
  // Five identical errors: get_config_dir and all four operations fail.
  EXPECT_EQ(answer, failed + "\n" + failed + "\n" + failed + "\n" + failed + "\n" + failed);
}

// Root ignores permissions, so the refusals are seen by a child running as nobody.
TEST_F(Settings, RefusedAccessIsReportedWithTheSystemText) {
  // root must be traversable by nobody (0755) while home is read-only (0555), so nobody reaches
  // home but cannot create .config inside it.
  chmod(root.c_str(), 0755);
  chmod(home.c_str(), 0555);
  const std::string cannot_create = test::run_as_nobody([] {
    Loaded loaded;
    // The selection load's warning is captured and placed first in the answer, ahead of its
    // result.
    const std::string printed = capture_stdout([&] { loaded = load_selected_collection(); });
    return printed + describe(loaded) + "\n" + describe_saved(save_selected_collection("x")) +
           "\n" + describe_saved(save_custom_install_directory("/x")) + "\n" +
           describe(load_custom_install_directory());
  });
  if (cannot_create.starts_with("child failed: cannot drop privileges")) {
    GTEST_SKIP() << "cannot switch to the user nobody (not running as root)";
  }
  EXPECT_EQ(cannot_create,
            "Warning: Could not create config directory: Permission denied (os error 13)\n"
            "none\n"
            "error: Error creating config directory: Permission denied (os error 13)\n"
            "error: Error creating config directory: Permission denied (os error 13)\n"
            "none");

  // The folder exists, but its files belong to root and only root may use them.
  write_file(selection(), "Pro Boots");
  // Written by the test process, so root owns these files; mode 0600 then shuts nobody out of them
  // although the folder is reachable.
  write_file(custom(), "/Games");
  chmod(selection().c_str(), 0600);
  chmod(custom().c_str(), 0600);
  const std::string cannot_use = test::run_as_nobody([] {
    return describe(load_selected_collection()) + "\n" +
           describe_saved(save_selected_collection("x")) + "\n" +
           describe(load_custom_install_directory()) + "\n" +
           describe_saved(save_custom_install_directory("/x"));
  });
  EXPECT_EQ(cannot_use,
            "error: Error reading selected collection file: Permission denied (os error 13)\n"
            "error: Error saving selected collection: Permission denied (os error 13)\n"
            "error: Error reading custom install directory: Permission denied (os error 13)\n"
            "error: Error saving custom install directory: Permission denied (os error 13)");
  // The refused save must leave the content untouched.
  EXPECT_EQ(read_file(selection()), "Pro Boots");
}

}  // namespace
}  // namespace torvane::settings
