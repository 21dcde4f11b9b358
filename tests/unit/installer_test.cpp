// SPDX-License-Identifier: MIT
#include "core/installer/installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "core/download/cache.h"
#include "core/installer/check.h"
#include "core/installer/folder_lock.h"
#include "core/settings/settings.h"
#include "core/state/change.h"
#include "core/state/record.h"
#include "core/state/state_file.h"
#include "core/support/files.h"
#include "core/support/stop.h"
#include "core/support/unique_fd.h"
#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"

namespace torvane::installer {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using catalogue::bundle_file_name;
using test::NoEvents;
using test::random_bytes;

// The working folder is root/work with the store work/Collections; the game folder is
// root/game. Bundles hold their collection's name, so every file's origin is visible.
class Installer : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    work = root / "work";
    store = work / "Collections";
    game = root / "game";
    for (const char* name : {"Alpha", "Beta", "Restore"}) {
      write_file(store / name / bundle_file_name, name);
    }
    fs::create_directories(store / "No Bundle");
    fs::current_path(work);
  }

  fs::path game_bundle() const { return game / bundle_file_name; }
  fs::path backup() const { return game / backup_file_name; }

  // The game's own bundle kept beside the bundle and the folder's state follow rules that
  // state_test checks; these tests look at the bundle and its backup.
  static bool kept_original(const fs::path& file) {
    const fs::path bundle(bundle_file_name);
    return file.filename() == state::kept_original_of(bundle) ||
           file.filename() == state::state_file_of(bundle);
  }

  // The game folder's files and their content; no entry for a folder that does not exist.
  std::map<std::string, std::string> game_files() const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(game, ec)) {
      if (kept_original(entry.path())) continue;
      files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
  }

  // Sets the game folder to hold exactly the given bundle and backup content, with no
  // state: a backup put there by hand is no longer the one the state knows.
  void set_game(const std::optional<std::string>& bundle, const std::optional<std::string>& saved) {
    fs::remove_all(game);
    fs::create_directories(game);
    if (bundle) write_file(game_bundle(), *bundle);
    if (saved) write_file(backup(), *saved);
  }

  static std::map<std::string, std::string> files(const std::optional<std::string>& bundle,
                                                  const std::optional<std::string>& saved) {
    std::map<std::string, std::string> expected;
    if (bundle) expected[std::string(bundle_file_name)] = *bundle;
    if (saved) expected[std::string(backup_file_name)] = *saved;
    return expected;
  }

  std::expected<InstallResult, Error> install(std::string_view name) {
    NoEvents events;
    return install_collection(name, game, events);
  }

  // Every name in the game folder, without reading anything (a FIFO would block a read).
  std::vector<std::string> game_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(game)) {
      if (kept_original(entry.path())) continue;
      names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }

  fs::path work, store, game;
};

using Content = std::optional<std::string>;

TEST_F(Installer, InstallBacksUpTheBundleInPlace) {
  struct Case {
    std::string name;
    Content bundle_before, backup_before, backup_after;
  };
  const Case cases[] = {
      {"no game bundle, a backup", std::nullopt, "old backup", "old backup"},
      {"a game bundle, no backup", "game's own", std::nullopt, "game's own"},
      {"a game bundle and a backup", "game's own", "old backup", "game's own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_game(c.bundle_before, c.backup_before);

    const auto result = install("Alpha");

    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(Json(*result).dump(),
              R"({"success":true,"message":"Successfully installed collection: Alpha",)"
              R"("installed_collection":"Alpha"})");
    EXPECT_EQ(game_files(), files("Alpha", c.backup_after));  // no probe, no temporary file
  }
}

TEST_F(Installer, TwoInstallsInARowBackUpTheFirstCollection) {
  set_game("game's own", std::nullopt);

  ASSERT_TRUE(install("Alpha"));
  ASSERT_TRUE(install("Beta"));
  EXPECT_EQ(game_files(), files("Beta", "Alpha"));

  ASSERT_EQ(remove_installed_collection(game), "Successfully restored original bundle");
  EXPECT_EQ(game_files(), files("Alpha", std::nullopt));
}

TEST_F(Installer, FailsBeforeTouchingTheBackupWhenTheCollectionIsUnknown) {
  // What a name reaching outside the store would find.
  write_file(work / bundle_file_name, "outside the store");
  write_file(store / bundle_file_name, "the store itself");
  write_file(store / "Alpha" / "Nested" / bundle_file_name, "nested");
  const std::string names[] = {
      "Gamma",
      "",
      ".",
      "..",
      "../Collections/Alpha",
      "Alpha/Nested",
      "/Alpha",
      std::string("Alpha\0/../..", 12),
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    set_game("game's own", "old backup");

    const auto result = install(name);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Collection directory not found: " + name);
    EXPECT_EQ(game_files(), files("game's own", "old backup"));
  }
}

// Added collections live in the user's own store, which the local store does not hide.
TEST_F(Installer, AnAddedCollectionInstallsFromTheUsersOwnStoreBesideTheLocalOne) {
  const fs::path added = home / ".local" / "share" / "torvane" / "Collections";
  write_file(added / "Added" / bundle_file_name, "added");
  write_file(added / "Alpha" / bundle_file_name, "the user's Alpha");
  set_game("game's own", std::nullopt);

  ASSERT_TRUE(install("Added"));
  EXPECT_EQ(game_files(), files("added", "game's own"));
  const auto check = check_collection("Added", game);
  EXPECT_TRUE(check) << check.error().text;
  // A name both stores have is the local store's.
  ASSERT_TRUE(install("Alpha"));
  EXPECT_EQ(game_files(), files("Alpha", "added"));
}

TEST_F(Installer, AFolderWithoutABundleFailsAfterRefreshingTheBackup) {
  set_game("game's own", "old backup");

  const auto result = install("No Bundle");

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Bundle file not found in collection: No Bundle");
  EXPECT_EQ(game_files(), files("game's own", "game's own"));
}

TEST_F(Installer, RefusesAFolderTheUserMayNotWriteTo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to the user nobody";
  fs::permissions(root, fs::perms(0755));
  struct Case {
    std::string name;
    fs::path install_directory;
  };
  set_game("game's own", "old backup");
  const Case cases[] = {
      {"the folder takes no new file", game},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = test::run_as_nobody([&]() -> std::string {
      NoEvents events;
      const auto result = install_collection("Alpha", c.install_directory, events);
      return result ? "installed" : result.error().text;
    });

    EXPECT_EQ(answer, "Permission denied");
    EXPECT_EQ(game_files(), files("game's own", "old backup"));
  }
}

// The answer line of `torvane invoke`: the last line of standard output.
std::string answer_of(const test::Finished& run) {
  std::string out = run.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out.substr(out.rfind('\n') + 1);
}

template <typename T>
std::string error_or(const std::expected<T, Error>& outcome, std::string success) {
  return outcome ? success : outcome.error().text;
}

// A volume that fills up midway: every write beyond 64 KiB fails, so no 200 KiB or 4 MiB
// copy can be completed. The backup and a removal with a backup need no copy; the backup
// still has to become a file of its own once the install has failed, which is what the
// second warning reports.
TEST_F(Installer, ACopyThatFailsMidwayLeavesTheGameFilesIntact) {
  const std::string bundle = random_bytes(200 << 10);
  const std::string big = random_bytes(4 << 20);
  write_file(store / "Big" / bundle_file_name, big);
  write_file(store / "Restore" / bundle_file_name, big);
  write_file(root / "saved elsewhere", big);
  // A removal acts only on a collection: the bundle in place is then one of the store's.
  const auto bundle_is_a_collection = [&] {
    write_file(store / "Small" / bundle_file_name, bundle);
  };
  struct Case {
    std::string name;
    Content saved;
    std::function<std::string()> run;
    std::string error;
    std::string warning;
    std::map<std::string, std::string> files_after;
    std::function<void()> prepare = [] {};
  };
  const std::string not_separated =
      "Warning: Could not give the backup a file of its own: File too large (os error 27)\n";
  const std::string not_kept =
      "Warning: Could not keep the game's bundle: File too large (os error 27)\n";
  const Case cases[] = {
      {"install", "old backup",
       [&] {
         NoEvents events;
         return error_or(install_collection("Big", game, events), "installed");
       },
       "Error copying bundle file: File too large (os error 27)", not_kept + not_separated,
       files(bundle, bundle)},
      {"restore", "old backup", [&] { return error_or(restore_original(game), "restored"); },
       "Error copying restore bundle: File too large (os error 27)", not_kept + not_separated,
       files(bundle, bundle)},
      {"removal", big, [&] { return error_or(remove_installed_collection(game), "removed"); },
       "removed", "", files(big, std::nullopt), bundle_is_a_collection},
      {"removal of a backup that is a link, so copied", std::nullopt,
       [&] { return error_or(remove_installed_collection(game), "removed"); },
       "Error restoring backup: File too large (os error 27)", "", files(bundle, big),
       [&] {
         bundle_is_a_collection();
         fs::create_symlink(root / "saved elsewhere", backup());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store / "Small");
    set_game(bundle, c.saved);
    c.prepare();

    const auto [answer, lines] = test::with_stdout([&] {
      return test::run_in_child([&]() -> std::string {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 << 10, 64 << 10};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
        return c.run();
      });
    });

    EXPECT_EQ(answer, c.error);
    EXPECT_EQ(lines, c.warning);
    EXPECT_TRUE(game_files() == c.files_after) << "game files not as expected";
  }
}

// Cancel pressed before the install began (while it was queued) stops it before the bundle is
// touched, copy or download alike; so does a Cancel while it waits for another change to the
// game folder to end. Neither step is a download.
TEST_F(Installer, ACancelDuringTheEarlierStepsStopsBeforeTheBundleIsTouched) {
  fs::create_directories(store / "Hosted Only");
  for (const bool folder_busy : {false, true}) {
    for (const char* name : {"Alpha", "Hosted Only"}) {
      SCOPED_TRACE(std::string(name) + (folder_busy ? ", the folder busy" : ""));
      set_game("game's own", std::nullopt);
      const UniqueFd held(::open(game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (folder_busy) {
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
      }
      StopSource cancel;
      if (!folder_busy) cancel.request_stop();
      std::expected<InstallResult, Error> result;
      std::thread installing([&] {
        NoEvents events;
        test::capture_stdout(
            [&] { result = install_collection(name, game, events, cancel.get_token()); });
      });
      // Whether it comes before the wait for the lock or during it, Cancel ends the wait.
      cancel.request_stop();
      installing.join();
      EXPECT_EQ(result, std::unexpected(cancelled_step_error()));
      EXPECT_EQ(game_files(), files("game's own", std::nullopt));
    }
  }
}

// A failed install that made no backup has nothing to separate and says nothing about it.
TEST_F(Installer, AFailedInstallWithoutABackupWarnsOfNothing) {
  set_game(std::nullopt, std::nullopt);
  write_file(state::kept_original_of(game_bundle()), "game's own");

  const auto [answer, lines] =
      test::with_stdout([&] { return error_or(install("No Bundle"), "installed"); });

  EXPECT_EQ(answer, "Bundle file not found in collection: No Bundle");
  EXPECT_EQ(lines, "");
  EXPECT_EQ(game_files(), files(std::nullopt, std::nullopt));
}

// The backup is made as a second name of the bundle in place, which the install then
// replaces by a rename; when the install fails instead, the backup gets a file of its own,
// so writing to the game bundle in place can never change the backup.
TEST_F(Installer, TheBackupSharesNoFileWithTheBundleOnceAnswered) {
  fs::create_directories(store / "Hosted Only");
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string answer;
    std::string bundle_after;
  };
  const Case cases[] = {
      {"install", [&] { return error_or(install("Alpha"), "installed"); }, "installed", "Alpha"},
      {"restore", [&] { return error_or(restore_original(game), "restored"); }, "restored",
       "Restore"},
      {"install without a bundle", [&] { return error_or(install("No Bundle"), "installed"); },
       "Bundle file not found in collection: No Bundle", "game's own"},
      {"failed download",
       [&] {
         std::string answer;
         test::capture_stdout([&] { answer = error_or(install("Hosted Only"), "installed"); });
         return answer;
       },
       "", "game's own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_game("game's own", "old backup");
    const ino_t bundle_inode = inode_of(game_bundle());

    const std::string answer = c.run();

    if (c.answer.empty()) {
      EXPECT_NE(answer, "installed");  // the download's own error text
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(game_files(), files(c.bundle_after, "game's own"));
    EXPECT_NE(inode_of(backup()), inode_of(game_bundle()));
    EXPECT_EQ(fs::hard_link_count(backup()), 1u);
    if (c.answer == "installed") {
      EXPECT_EQ(inode_of(backup()), bundle_inode) << "the backup was copied, not linked";
    }
  }
}

// A bundle that is a FIFO, a device or no file at all counts as missing and is never
// opened for a blocking read; a link to a regular file is followed.
TEST_F(Installer, OnlyARegularFileIsABundle) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool accepted;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, false},
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }, false},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(root / "nothing", p); }, false},
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(root / "linked", p); }, true},
  };
  write_file(root / "linked", "linked");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"Alpha", "Restore"}) {
      fs::remove_all(store / name / bundle_file_name);
      c.make(store / name / bundle_file_name);
    }
    set_game("game's own", "old backup");

    // A copy that blocks on the FIFO or never ends on the device is cut off by the alarm.
    const std::string answer = test::run_in_child([&]() -> std::string {
      ::alarm(10);
      return error_or(install("Alpha"), "installed");
    });
    EXPECT_EQ(answer, c.accepted ? "installed" : "Bundle file not found in collection: Alpha");
    EXPECT_EQ(game_files(), files(c.accepted ? "linked" : "game's own", "game's own"));

    set_game("game's own", "old backup");
    const std::string restored = test::run_in_child([&]() -> std::string {
      ::alarm(10);
      return error_or(restore_original(game), "restored");
    });
    EXPECT_EQ(restored, c.accepted ? "restored" : "Restore bundle file not found");
    EXPECT_EQ(game_files(), files(c.accepted ? "linked" : "game's own",
                                  c.accepted ? "game's own" : "old backup"));
  }
}

// Whatever stands at the probe's name is replaced, never opened: a file outside the game
// folder that it leads to keeps its content.
TEST_F(Installer, TheWriteProbeNeverWritesThroughALink) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"symbolic link", [&](const fs::path& p) { fs::create_symlink(root / "precious", p); }},
      {"hard link", [&](const fs::path& p) { fs::create_hard_link(root / "precious", p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(root / "no such", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_game("game's own", std::nullopt);
    write_file(root / "precious", "precious");
    c.make(game / write_probe_name);

    ASSERT_TRUE(install("Alpha"));

    EXPECT_EQ(read_file(root / "precious"), "precious");
    EXPECT_FALSE(fs::exists(root / "no such"));
    EXPECT_EQ(game_files(), files("Alpha", "game's own"));
  }
}

// The kernel kills the command at a point of its only copy. Whatever the point, the game
// bundle is the old one byte for byte, the backup the old or the refreshed one, and no
// other file is left.
TEST_F(Installer, ACommandKilledMidwayLeavesOldOrNewAndNothingElse) {
  const std::string in_place = random_bytes(300 << 10);
  const std::string old_backup = random_bytes(200 << 10);
  const std::string big = random_bytes(4 << 20);
  write_file(store / "Big" / bundle_file_name, big);
  write_file(store / "Restore" / bundle_file_name, big);
  write_file(root / "in place elsewhere", in_place);
  write_file(root / "saved elsewhere", old_backup);
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::function<void()> prepare = [] {};
  };
  const auto install_big = [&] { return error_or(install("Big"), "installed"); };
  const auto restore = [&] { return error_or(restore_original(game), "restored"); };
  const auto remove = [&] { return error_or(remove_installed_collection(game), "removed"); };
  // A bundle in place that is a link cannot be linked to, so its backup is a copy too.
  const auto linked_bundle = [&] {
    fs::remove(game_bundle());
    fs::create_symlink(root / "in place elsewhere", game_bundle());
  };
  const Case cases[] = {
      {"install, during the bundle's copy", install_big},
      {"restore, during the bundle's copy", restore},
      {"install, during the backup's copy", install_big, linked_bundle},
      {"restore, during the backup's copy", restore, linked_bundle},
      {"removal, copying a backup that is a link", remove,
       [&] {
         write_file(store / "In Place" / bundle_file_name, in_place);
         fs::remove(backup());
         fs::create_symlink(root / "saved elsewhere", backup());
       }},
  };
  for (const auto& c : cases) {
    for (const std::size_t point : {std::size_t{0}, std::size_t{4096}, std::size_t{150 << 10}}) {
      SCOPED_TRACE(c.name + ", killed after " + std::to_string(point) + " bytes");
      set_game(in_place, old_backup);
      c.prepare();

      EXPECT_EQ(test::killed_after_writing(point, c.run), "killed");
#ifdef TORVANE_POSIX_ONLY
      // Without unnamed files the copy had a hidden name, which the folder's next command
      // sweeps; what matters is that nothing else is left.
      const std::string kept = state::kept_original_of(bundle_file_name).string();
      const std::string_view replaced[] = {bundle_file_name, backup_file_name, kept};
      remove_stale_temporaries(game, replaced);
#endif

      EXPECT_TRUE(read_file(game_bundle()) == in_place) << "game bundle changed";
      const std::string saved = read_file(backup());
      EXPECT_TRUE(saved == old_backup || saved == in_place) << "backup half written";
      EXPECT_EQ(game_names(), (std::vector<std::string>{std::string(bundle_file_name),
                                                        std::string(backup_file_name)}));
    }
  }
}

// A command killed between naming a temporary and renaming it leaves it behind; the next
// command, holding the folder's lock, removes those of its own pattern at once, however new,
// and nothing else.
TEST_F(Installer, EveryCommandSweepsLeftTemporaries) {
  const std::string temporaries[] = {"." + std::string(bundle_file_name) + ".k3Xq9Z",
                                     "." + std::string(backup_file_name) + ".Ab12Cd",
                                     "." + std::string(bundle_file_name) + ".original.Zz9yX8",
                                     "." + std::string(bundle_file_name) + ".torvane.Fresh1"};
  const std::string not_ours = ".notes.k3Xq9Z";
  const std::pair<std::string, std::function<std::string()>> commands[] = {
      {"install", [&] { return error_or(install("Alpha"), "done"); }},
      {"removal", [&] { return error_or(remove_installed_collection(game), "done"); }},
      {"restore", [&] { return error_or(restore_original(game), "done"); }},
  };
  for (const auto& [name, run] : commands) {
    SCOPED_TRACE(name);
    set_game("game's own", "old backup");
    for (const auto& temporary : temporaries) write_file(game / temporary, "partial copy");
    write_file(game / not_ours, "the player's");

    EXPECT_EQ(run(), "done");

    for (const auto& temporary : temporaries) EXPECT_FALSE(fs::exists(game / temporary));
    EXPECT_TRUE(fs::exists(game / not_ours));
  }
}

// The lock is the game folder itself: no file appears anywhere, two spellings of one folder
// share it, and a folder that cannot be locked stops the command.
TEST_F(Installer, TheLockIsTheGameFolderItself) {
  fs::create_directories(game);
  const auto held = lock_game_folder(game, "busy");
  ASSERT_TRUE(held);
  std::string second;
  std::thread([&] {
    const auto lock = lock_game_folder(root / "work" / ".." / "game" / "", "busy", 200ms);
    second = lock ? "locked" : lock.error().text;
  }).join();
  EXPECT_EQ(second, "busy");
  fs::create_directories(root / "other game");
  EXPECT_TRUE(lock_game_folder(root / "other game", "busy"));
  EXPECT_FALSE(fs::exists(home / ".config"));
  EXPECT_EQ(lock_game_folder(root / "missing", "busy").error(),
            "Could not lock the game folder: No such file or directory (os error 2)");
  write_file(root / "a file", "");
  EXPECT_EQ(lock_game_folder(root / "a file", "busy").error(),
            "Could not lock the game folder: Not a directory (os error 20)");
}

// Another process, whatever its settings folder, finds the folder busy: a removal or a
// restore answers at once, an install waits 10 s and then gives up. Nothing is touched.
TEST_F(Installer, AnotherProcessFindsTheGameFolderBusy) {
  set_game("Alpha", "game's own");
  const auto held = lock_game_folder(game, "busy");
  ASSERT_TRUE(held);
  const std::string folder = Json(game.string()).dump();
  const test::EnvChanges other_settings = {{"XDG_CONFIG_HOME", (root / "elsewhere").string()}};
  // An install waits this long for the folder; the others try once.
  constexpr auto install_wait = std::chrono::seconds(10);
  struct Case {
    std::string command, args, answer;
    bool waits;
  };
  const Case cases[] = {
      {"remove_installed_collection", R"({"installDirectory":)" + folder + "}",
       R"("Another change to this game folder is in progress")", false},
      {"restore_original", R"({"installDirectory":)" + folder + "}",
       R"("Another change to this game folder is in progress")", false},
      {"install_collection", R"({"collectionName":"Beta","installDirectory":)" + folder + "}",
       R"("Another installation is already in progress")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto started = std::chrono::steady_clock::now();

    const auto run = test::run_torvane({"invoke", c.command, c.args}, other_settings);

    EXPECT_EQ(std::chrono::steady_clock::now() - started >= install_wait, c.waits);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(answer_of(run), c.answer);
    EXPECT_EQ(game_files(), files("Alpha", "game's own"));
  }
}

// An install and a removal started together end as if one had run after the other, or the
// removal finds the folder busy and changes nothing.
TEST_F(Installer, AnInstallAndARemovalTogetherEndAsOneAfterTheOther) {
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    set_game("game's own", std::nullopt);
    std::string installed, removed;

    std::thread installing([&] { installed = error_or(install("Alpha"), "installed"); });
    std::thread removing([&] {
      const auto message = remove_installed_collection(game);
      removed = message ? *message : message.error().text;
    });
    installing.join();
    removing.join();

    EXPECT_EQ(installed, "installed");
    if (removed == "Successfully restored original bundle") {  // install, then removal
      EXPECT_EQ(game_files(), files("game's own", std::nullopt));
    } else {  // removal first (nothing to remove) or refused while the install ran
      EXPECT_TRUE(removed == no_collection_text || removed == change_busy_text) << removed;
      EXPECT_EQ(game_files(), files("Alpha", "game's own"));
    }
  }
}

// The bundle in place counts as a collection when it matches one of the store: "Alpha".
TEST_F(Installer, RemovalAndRestoreFollowTheirTables) {
  struct Case {
    std::string name;
    Content bundle_before, backup_before;
    std::string removal_message;
    Content bundle_after_removal, backup_after_removal;
    Content backup_after_restore;
  };
  const Case cases[] = {
      {"game bundle and backup", "Alpha", "game's own", "Successfully restored original bundle",
       "game's own", std::nullopt, "Alpha"},
      {"game bundle, no backup", "Alpha", std::nullopt, "Successfully removed installed bundle",
       std::nullopt, std::nullopt, "Alpha"},
      {"no game bundle, a backup", std::nullopt, "game's own",
       "Successfully restored original bundle", "game's own", std::nullopt, "game's own"},
      {"the game's own bundle in place", "game's own", "Alpha", std::string(no_collection_text),
       "game's own", "Alpha", "game's own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_game(c.bundle_before, c.backup_before);
    EXPECT_EQ(remove_installed_collection(game), c.removal_message);
    EXPECT_EQ(game_files(), files(c.bundle_after_removal, c.backup_after_removal));

    set_game(c.bundle_before, c.backup_before);
    EXPECT_EQ(restore_original(game), "Successfully restored original bundle");
    EXPECT_EQ(game_files(), files("Restore", c.backup_after_restore));
  }
}

// Steam leaves the game's folders behind, empty, when it uninstalls the game. The game is
// there only where its asset folder holds the game's bundle or a file Torvane keeps beside
// it; elsewhere no command changes anything, and the status says the game is missing.
TEST_F(Installer, NoCommandActsWhereTheGameIsNot) {
  const fs::path common = root / "SteamLibrary/steamapps/common";
  const fs::path assets =
      common / "Football Manager 26/fm_Data/StreamingAssets/aa/StandaloneWindows64";
  struct Case {
    const char* name;
    std::function<void()> make;
    fs::path install_directory;
  };
  const Case cases[] = {
      {"the library holds no game folder", [&] { fs::create_directories(common); }, assets},
      {"the empty folders an uninstall leaves", [&] { fs::create_directories(assets); }, assets},
      {"a folder holding other files only",
       [&] {
         write_file(assets / "catalog.json", "{}");
         write_file(assets / (std::string(bundle_file_name) + ".damaged"), "{");
       },
       assets},
      {"a link to nowhere in the bundle's place",
       [&] {
         fs::create_directories(assets);
         fs::create_symlink(root / "gone", assets / bundle_file_name);
       },
       assets},
      {"a file where the asset folder should be", [&] { write_file(assets, "a file"); }, assets},
      {"a file above the asset folder",
       [&] { write_file(common / "Football Manager 26", "a file"); }, assets},
  };
  // Every name below the library, links not followed.
  const auto tree = [&] {
    std::set<fs::path> names;
    for (const auto& entry : fs::recursive_directory_iterator(root / "SteamLibrary"))
      names.insert(entry.path());
    return names;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "SteamLibrary");
    c.make();
    const auto before = tree();
    const std::string refusal = "Football Manager 26 was not found at " +
                                c.install_directory.string() + ". Nothing was changed.";
    NoEvents events;
    EXPECT_EQ(install_collection("Alpha", c.install_directory, events).error(), refusal);
    EXPECT_EQ(remove_installed_collection(c.install_directory).error(), refusal);
    EXPECT_EQ(restore_original(c.install_directory).error(), refusal);
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(get_install_status(c.install_directory).game, "missing");
  }

  // Torvane's own files beside the bundle are the game's folder too.
  for (const fs::path& sign :
       {assets / bundle_file_name, state::state_file_of(assets / bundle_file_name),
        assets / backup_file_name, state::kept_original_of(assets / bundle_file_name)}) {
    SCOPED_TRACE(sign.filename().string());
    fs::remove_all(root / "SteamLibrary");
    write_file(sign, "");
    EXPECT_EQ(get_install_status(assets).game, "found");
  }
  fs::remove_all(root / "SteamLibrary");
  game = assets;
  set_game(std::nullopt, "game's own");
  EXPECT_EQ(get_install_status(game).game, "found");
  EXPECT_EQ(remove_installed_collection(game), "Successfully restored original bundle");
  EXPECT_EQ(game_files(), files("game's own", std::nullopt));
}

// The per-user folders Torvane makes are the user's alone, as the XDG rules ask; a folder
// that was already there keeps its bits.
TEST_F(Installer, PerUserFoldersAreMadeForTheUserAlone) {
  fs::current_path(root);  // no store near the working folder: the first start makes one
  fs::create_directories(home / ".config");
  fs::permissions(home / ".config", fs::perms(0755));
  const mode_t saved_mask = ::umask(022);
  ASSERT_TRUE(settings::save_selected_collection("Alpha"));
  ASSERT_TRUE(catalogue::find_collections_dir(std::nullopt));
  ASSERT_TRUE(download::Cache::open(home / ".cache/torvane/downloads"));
  ::umask(saved_mask);

  struct Case {
    const char* folder;
    unsigned mode;
  };
  const Case cases[] = {
      {".config", 0755},
      {".config/Torvane-Selector", 0700},
      {".local", 0700},
      {".local/share", 0700},
      {".local/share/torvane", 0700},
      {".local/share/torvane/Collections", 0700},
      {".cache", 0700},
      {".cache/torvane", 0700},
      {".cache/torvane/downloads", 0700},
  };
  for (const auto& c : cases) {
    struct stat info {};
    ASSERT_EQ(::stat((home / c.folder).c_str(), &info), 0) << c.folder;
    EXPECT_EQ(info.st_mode & 0777, c.mode) << c.folder;
  }
}

TEST_F(Installer, RestoreNeedsTheRestoreBundleInTheFirstStore) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error;
  };
  const Case cases[] = {
      {"Restore only in a later store",
       [&] {
         fs::remove_all(store / "Restore");
         write_file(root / "Collections" / "Restore" / bundle_file_name, "later store");
       },
       "Restore collection not found"},
      {"Restore folder without a bundle", [&] { fs::remove(store / "Restore" / bundle_file_name); },
       "Restore bundle file not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_game("Alpha", "game's own");
    fs::remove_all(root / "Collections");
    write_file(store / "Restore" / bundle_file_name, "Restore");
    c.prepare();

    const auto result = restore_original(game);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(game_files(), files("Alpha", "game's own"));
  }
}

TEST_F(Installer, RemovalAfterRestoreChangesNothing) {
  set_game("game's own", std::nullopt);

  ASSERT_TRUE(install("Alpha"));
  ASSERT_TRUE(restore_original(game));
  EXPECT_EQ(game_files(), files("Restore", "Alpha"));
  // The game's own bundle is in place: there is nothing to remove.
  EXPECT_EQ(remove_installed_collection(game), no_collection_text);
  EXPECT_EQ(game_files(), files("Restore", "Alpha"));
}

// Beside an application bundle, the installer looks outwards first and the catalogue
// inwards first.
TEST_F(Installer, SearchesBesideTheExecutableInItsOwnOrder) {
  const fs::path app = root / "Apps" / "Torvane.app";
  const fs::path executable = app / "Contents" / "MacOS";
  fs::create_directories(executable);
  fs::create_directories(app / "Contents" / "Resources" / "Collections");
  fs::create_directories(root / "Apps" / "Collections");
  fs::create_directories(root / "elsewhere" / "deeper");
  fs::current_path(root / "elsewhere" / "deeper");

  const auto catalogue_store =
      test::with_stdout([&] { return catalogue::find_collections_dir(executable); }).first;
  const auto [installer_store, lines] =
      test::with_stdout([&] { return locate_collection_store(executable); });
  EXPECT_EQ(lines, "");

  EXPECT_EQ(catalogue_store, app / "Contents" / "Resources" / "Collections");
  EXPECT_EQ(installer_store, root / "Apps" / "Collections");
}

// A store the first start made in the user's data folder serves the installer as well.
TEST_F(Installer, FindsTheUserStore) {
  fs::remove_all(store);
  const fs::path user_store = home / ".local/share/torvane/Collections";
  fs::create_directories(user_store);

  EXPECT_EQ(locate_collection_store(std::nullopt), user_store);
}

TEST_F(Installer, FailsWithoutAStore) {
  fs::remove_all(store);

  EXPECT_EQ(locate_collection_store(std::nullopt).error(), "Collections directory not found");
}

TEST_F(Installer, CommandsAnswerThroughTorvaneInvoke) {
  set_game("game's own", std::nullopt);
  const std::string folder = Json(game.string()).dump();
  const std::string no_collection = Json(std::string(no_collection_text)).dump();
  struct Step {
    std::string command, args, answer;
    int status;
    std::map<std::string, std::string> files_after;
  };
  const Step steps[] = {
      {"install_collection", R"({"collectionName":"Alpha","installDirectory":)" + folder + "}",
       R"({"success":true,"message":"Successfully installed collection: Alpha",)"
       R"("installed_collection":"Alpha"})",
       0, files("Alpha", "game's own")},
      {"get_install_status", R"({"installDirectory":)" + folder + "}",
       R"({"state":"collection","collection":"Alpha","gameBuild":null,"recordedBuild":null,)"
       R"("originalKept":true,"originalBuild":null,"replacedBy":null,"bundleSize":5,)"
       R"("game":"found"})",
       0, files("Alpha", "game's own")},
      {"install_collection", R"({"collectionName":"..","installDirectory":)" + folder + "}",
       R"("Collection directory not found: ..")", 1, files("Alpha", "game's own")},
      {"restore_original", R"({"installDirectory":)" + folder + "}",
       R"("Successfully restored original bundle")", 0, files("Restore", "Alpha")},
      {"remove_installed_collection", R"({"installDirectory":)" + folder + "}", no_collection, 0,
       files("Restore", "Alpha")},
      {"install_collection", R"({"collectionName":"Beta","installDirectory":)" + folder + "}",
       R"({"success":true,"message":"Successfully installed collection: Beta",)"
       R"("installed_collection":"Beta"})",
       0, files("Beta", "Restore")},
      {"remove_installed_collection", R"({"installDirectory":)" + folder + "}",
       R"("Successfully restored original bundle")", 0, files("Restore", std::nullopt)},
      {"remove_installed_collection", R"({"installDirectory":)" + folder + "}", no_collection, 0,
       files("Restore", std::nullopt)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command + " " + step.args);
    const auto run = test::run_torvane({"invoke", step.command, step.args});

    EXPECT_EQ(run.exit_status, step.status);
    std::string answer = answer_of(run);
    if (Json parsed = Json::parse(answer, nullptr, false); parsed.contains("bundleKey")) {
      // Names the file in place: it differs from run to run.
      EXPECT_TRUE(parsed["bundleKey"].is_string());
      parsed.erase("bundleKey");
      answer = parsed.dump();
    }
    EXPECT_EQ(answer, step.answer);
    EXPECT_EQ(game_files(), step.files_after);
  }
}

TEST_F(Installer, TorvaneInvokeListsTheStore) {
  const auto run = test::run_torvane({"invoke", "get_available_collections"});

  EXPECT_EQ(run.exit_status, 0);
  std::vector<std::string> names;
  for (const auto& record : Json::parse(answer_of(run))) names.push_back(record["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta"}));
}

}  // namespace
}  // namespace torvane::installer
