#include "core/installer/installer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <random>

#include "tests/unit/child_process.h"
#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"

namespace torvane::installer {
namespace {
namespace fs = std::filesystem;
using catalogue::bundle_file_name;

class NoEvents final : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override { ADD_FAILURE() << "event " << event; }
};

// The working folder is root/work with the store work/Collections; the game folder is
// root/game. Bundles hold their collection's name, so every file's origin is visible.
class Installer : public testing::Sandbox {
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

  // The game folder's files and their content; no entry for a folder that does not exist.
  std::map<std::string, std::string> game_files() const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(game, ec)) {
      files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
  }

  // Sets the game folder to hold exactly the given bundle and backup content.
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

  std::expected<InstallResult, std::string> install(std::string_view name) {
    NoEvents events;
    return install_collection(name, game, events);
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
      {"no game bundle, no backup", std::nullopt, std::nullopt, std::nullopt},
      {"no game bundle, a backup", std::nullopt, "old backup", "old backup"},
      {"a game bundle, no backup", "game's own", std::nullopt, "game's own"},
      {"a game bundle and a backup", "game's own", "old backup", "game's own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_game(c.bundle_before, c.backup_before);

    const auto result = install("Alpha");

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(Json(*result).dump(),
              R"({"success":true,"message":"Successfully installed collection: Alpha",)"
              R"("installed_collection":"Alpha"})");
    EXPECT_EQ(game_files(), files("Alpha", c.backup_after));  // no probe, no temporary file
  }
}

TEST_F(Installer, CreatesAMissingInstallDirectoryWithItsParents) {
  game = root / "Steam" / "steamapps" / "common" / "assets";

  ASSERT_TRUE(install("Beta"));

  EXPECT_EQ(game_files(), files("Beta", std::nullopt));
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

TEST_F(Installer, AnEscapingNameCreatesNothing) {
  game = root / "new game";

  EXPECT_EQ(install("..").error(), "Collection directory not found: ..");
  EXPECT_FALSE(fs::exists(game));
}

TEST_F(Installer, AFolderWithoutABundleFailsAfterRefreshingTheBackup) {
  set_game("game's own", "old backup");

  const auto result = install("No Bundle");

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Bundle file not found in collection: No Bundle");
  EXPECT_EQ(game_files(), files("game's own", "game's own"));
}

TEST_F(Installer, AnInstallDirectoryThatIsAFileCannotBeCreated) {
  write_file(root / "game", "a file");

  EXPECT_EQ(install("Alpha").error(),
            "Error creating install directory: Not a directory (os error 20)");
  EXPECT_EQ(restore_original(game).error(),
            "Error creating install directory: Not a directory (os error 20)");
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
      {"the folder cannot be created", game / "sub" / "folder"},
      {"the folder exists but takes no new file", game},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = testing::run_as_nobody([&]() -> std::string {
      NoEvents events;
      const auto result = install_collection("Alpha", c.install_directory, events);
      return result ? "installed" : result.error();
    });

    EXPECT_EQ(answer, "Permission denied");
    EXPECT_EQ(game_files(), files("game's own", "old backup"));
  }
}

template <typename T>
std::string error_or(const std::expected<T, std::string>& outcome, std::string success) {
  return outcome ? success : outcome.error();
}

std::string random_bytes(std::size_t size) {
  std::mt19937 generator(size);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// A volume that fills up midway: every write beyond 64 KiB fails, so neither the 200 KiB
// backup nor the 4 MiB bundles can be completed.
TEST_F(Installer, ACopyThatFailsMidwayLeavesTheGameFilesIntact) {
  const std::string bundle = random_bytes(200 << 10);
  const std::string big = random_bytes(4 << 20);
  write_file(store / "Big" / bundle_file_name, big);
  write_file(store / "Restore" / bundle_file_name, big);
  struct Case {
    std::string name;
    Content saved;
    std::function<std::string()> run;
    std::string error;
    std::string warning;
  };
  const Case cases[] = {
      {"install", "old backup",
       [&] {
         NoEvents events;
         return error_or(install_collection("Big", game, events), "installed");
       },
       "Error copying bundle file: File too large (os error 27)",
       "Warning: Could not create backup: File too large (os error 27)\n"},
      {"restore", "old backup", [&] { return error_or(restore_original(game), "restored"); },
       "Error copying restore bundle: File too large (os error 27)",
       "Warning: Could not create backup: File too large (os error 27)\n"},
      {"removal", big, [&] { return error_or(remove_installed_collection(game), "removed"); },
       "Error restoring backup: File too large (os error 27)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_game(bundle, c.saved);

    ::testing::internal::CaptureStdout();
    const std::string answer = testing::run_in_child([&]() -> std::string {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{64 << 10, 64 << 10};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
      return c.run();
    });
    const std::string lines = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(answer, c.error);
    EXPECT_EQ(lines, c.warning);
    EXPECT_TRUE(game_files() == files(bundle, c.saved)) << "game files changed";
  }
}

TEST_F(Installer, RemovalAndRestoreFollowTheirTables) {
  struct Case {
    std::string name;
    Content bundle_before, backup_before;
    std::string removal_message;
    Content bundle_after_removal;
    Content backup_after_restore;
  };
  const Case cases[] = {
      {"game bundle and backup", "installed", "game's own", "Successfully restored original bundle",
       "game's own", "installed"},
      {"game bundle, no backup", "installed", std::nullopt, "Successfully removed installed bundle",
       std::nullopt, "installed"},
      {"no game bundle, a backup", std::nullopt, "game's own",
       "Successfully restored original bundle", "game's own", "game's own"},
      {"neither", std::nullopt, std::nullopt, "No bundle file found to remove", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_game(c.bundle_before, c.backup_before);
    EXPECT_EQ(remove_installed_collection(game), c.removal_message);
    EXPECT_EQ(game_files(), files(c.bundle_after_removal, std::nullopt));

    set_game(c.bundle_before, c.backup_before);
    EXPECT_EQ(restore_original(game), "Successfully restored original bundle");
    EXPECT_EQ(game_files(), files("Restore", c.backup_after_restore));
  }
}

TEST_F(Installer, RemovalOfAMissingFolderCreatesNothing) {
  game = root / "missing";

  EXPECT_EQ(remove_installed_collection(game), "Install directory does not exist");
  EXPECT_FALSE(fs::exists(game));
}

TEST_F(Installer, RestoreIntoAMissingFolderCreatesIt) {
  game = root / "new" / "game";

  EXPECT_EQ(restore_original(game), "Successfully restored original bundle");
  EXPECT_EQ(game_files(), files("Restore", std::nullopt));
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
    set_game("installed", "game's own");
    fs::remove_all(root / "Collections");
    write_file(store / "Restore" / bundle_file_name, "Restore");
    c.prepare();

    const auto result = restore_original(game);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(game_files(), files("installed", "game's own"));
  }
}

TEST_F(Installer, RestoreAfterAnInstallKeepsTheCollectionAsBackup) {
  set_game("game's own", std::nullopt);

  ASSERT_TRUE(install("Alpha"));
  ASSERT_TRUE(restore_original(game));
  EXPECT_EQ(game_files(), files("Restore", "Alpha"));
  ASSERT_TRUE(remove_installed_collection(game));
  EXPECT_EQ(game_files(), files("Alpha", std::nullopt));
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

  ::testing::internal::CaptureStdout();
  const auto catalogue_store = catalogue::find_collections_dir(executable);
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  const auto installer_store = locate_collection_store(executable);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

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

// The answer line of `torvane invoke`: the last line of standard output.
std::string answer_of(const testing::Finished& run) {
  std::string out = run.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out.substr(out.rfind('\n') + 1);
}

TEST_F(Installer, CommandsAnswerThroughTorvaneInvoke) {
  set_game("game's own", std::nullopt);
  const std::string folder = Json(game.string()).dump();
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
      {"install_collection", R"({"collectionName":"..","installDirectory":)" + folder + "}",
       R"("Collection directory not found: ..")", 1, files("Alpha", "game's own")},
      {"restore_original", R"({"installDirectory":)" + folder + "}",
       R"("Successfully restored original bundle")", 0, files("Restore", "Alpha")},
      {"remove_installed_collection", R"({"installDirectory":)" + folder + "}",
       R"("Successfully restored original bundle")", 0, files("Alpha", std::nullopt)},
      {"remove_installed_collection", R"({"installDirectory":)" + folder + "}",
       R"("Successfully removed installed bundle")", 0, files(std::nullopt, std::nullopt)},
      {"remove_installed_collection", R"({"installDirectory":)" + folder + "}",
       R"("No bundle file found to remove")", 0, files(std::nullopt, std::nullopt)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command + " " + step.args);
    const auto run = testing::run_torvane({"invoke", step.command, step.args});

    EXPECT_EQ(run.exit_status, step.status);
    EXPECT_EQ(answer_of(run), step.answer);
    EXPECT_EQ(game_files(), step.files_after);
  }
}

TEST_F(Installer, TorvaneInvokeListsTheStore) {
  const auto run = testing::run_torvane({"invoke", "get_available_collections"});

  EXPECT_EQ(run.exit_status, 0);
  std::vector<std::string> names;
  for (const auto& record : Json::parse(answer_of(run))) names.push_back(record["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta"}));
}

}  // namespace
}  // namespace torvane::installer
