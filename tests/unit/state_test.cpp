// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "core/installer/installer.h"
#include "core/state/build_id.h"
#include "core/state/change.h"
#include "core/state/record.h"
#include "core/state/status.h"
#include "tests/unit/sandbox.h"

namespace torvane::state {
namespace {
namespace fs = std::filesystem;
using catalogue::bundle_file_name;
using installer::backup_file_name;

using test::NoEvents;

// A Steam library at root/library whose game folder starts with the game's own bundle of
// build 100; the store in the working folder holds Alpha, Beta and Restore. Bundles hold
// their origin as text, so every file shows where it came from.
class State : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    fresh_world();
  }

  // Every case of a table starts from this world, with no record.
  void fresh_world() {
    for (const char* folder : {"library", "work"}) fs::remove_all(root / folder);
    fs::remove_all(home / ".config");
    steamapps = root / "library" / "steamapps";
    game = steamapps / "common" / "Football Manager 26" / "StandaloneOSX";
    store = root / "work" / "Collections";
    for (const char* name : {"Alpha", "Beta", "Restore"}) {
      write_file(store / name / bundle_file_name, name);
    }
    fs::current_path(root / "work");
    set_build("100");
    write_file(bundle(), "game build 100");
  }

  void set_build(const std::string& build) {
    write_file(steamapps / game_manifest_name,
               "\"AppState\"\n{\n\t\"appid\"\t\t\"3551340\"\n\t\"buildid\"\t\t\"" + build +
                   "\"\n\t\"TargetBuildID\"\t\t\"0\"\n}\n");
  }

  // What Steam does on an update or a file check: a new file with the game's content.
  void steam_puts_back(const std::string& content) {
    fs::remove(bundle());
    write_file(bundle(), content);
  }

  void install(const std::string& name) {
    NoEvents events;
    const auto result = installer::install_collection(name, game, events);
    ASSERT_TRUE(result) << result.error();
  }

  fs::path bundle() const { return game / bundle_file_name; }
  fs::path kept() const { return kept_original_of(bundle()); }
  fs::path backup() const { return game / backup_file_name; }

  std::string status() const { return Json(get_install_status(bundle())).dump(); }

  static std::optional<std::string> content(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    return read_file(file);
  }

  static ino_t inode_of(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
  }

  fs::path steamapps, game, store;
};

using Content = std::optional<std::string>;

TEST_F(State, EachWorldShowsItsStateKeptOriginalAndRecord) {
  struct Case {
    std::string name;
    std::function<void()> steps;
    std::string status;
    Content kept, backup;
    // The record's bundle entry: collection and source; none when no bundle is recorded.
    std::optional<std::pair<Content, std::string>> recorded;
  };
  const Case cases[] = {
      {"fresh game", [] {},
       R"({"state":"unknown","collection":null,"gameBuild":"100","recordedBuild":null,)"
       R"("originalKept":false,"originalBuild":null,"game":"found"})",
       std::nullopt, std::nullopt, std::nullopt},
      {"after install A", [&] { install("Alpha"); },
       R"({"state":"collection","collection":"Alpha","gameBuild":"100","recordedBuild":"100",)"
       R"("originalKept":true,"originalBuild":"100","game":"found"})",
       "game build 100", "game build 100", std::pair<Content, std::string>{"Alpha", "store"}},
      {"after A then B",
       [&] {
         install("Alpha");
         install("Beta");
       },
       R"({"state":"collection","collection":"Beta","gameBuild":"100","recordedBuild":"100",)"
       R"("originalKept":true,"originalBuild":"100","game":"found"})",
       "game build 100", "Alpha", std::pair<Content, std::string>{"Beta", "store"}},
      {"a touched bundle is still the collection (by its hash)",
       [&] {
         install("Alpha");
         const auto later = fs::last_write_time(bundle()) + std::chrono::seconds(5);
         fs::last_write_time(bundle(), later);
       },
       R"({"state":"collection","collection":"Alpha","gameBuild":"100","recordedBuild":"100",)"
       R"("originalKept":true,"originalBuild":"100","game":"found"})",
       "game build 100", "game build 100", std::pair<Content, std::string>{"Alpha", "store"}},
      {"a game update replaces B with a new build",
       [&] {
         install("Alpha");
         install("Beta");
         set_build("200");
         steam_puts_back("game build 200");
       },
       R"({"state":"replaced","collection":"Beta","gameBuild":"200","recordedBuild":"100",)"
       R"("originalKept":true,"originalBuild":"100","game":"found"})",
       "game build 100", "Alpha", std::pair<Content, std::string>{"Beta", "store"}},
      {"installing after the update keeps the new build's bundle",
       [&] {
         install("Beta");
         set_build("200");
         steam_puts_back("game build 200");
         install("Alpha");
       },
       R"({"state":"collection","collection":"Alpha","gameBuild":"200","recordedBuild":"200",)"
       R"("originalKept":true,"originalBuild":"200","game":"found"})",
       "game build 200", "game build 200", std::pair<Content, std::string>{"Alpha", "store"}},
      {"verify-files puts the same build's bundle back",
       [&] {
         install("Beta");
         steam_puts_back("game build 100");
       },
       R"({"state":"replaced","collection":"Beta","gameBuild":"100","recordedBuild":"100",)"
       R"("originalKept":true,"originalBuild":"100","game":"found"})",
       "game build 100", "game build 100", std::pair<Content, std::string>{"Beta", "store"}},
      {"removal after one install",
       [&] {
         install("Alpha");
         ASSERT_TRUE(installer::remove_installed_collection(game));
       },
       R"({"state":"game","collection":null,"gameBuild":"100","recordedBuild":"100",)"
       R"("originalKept":true,"originalBuild":"100","game":"found"})",
       "game build 100", std::nullopt, std::pair<Content, std::string>{std::nullopt, "game"}},
      {"removal after A then B puts A back",
       [&] {
         install("Alpha");
         install("Beta");
         ASSERT_TRUE(installer::remove_installed_collection(game));
       },
       R"({"state":"collection","collection":"Alpha","gameBuild":"100","recordedBuild":"100",)"
       R"("originalKept":true,"originalBuild":"100","game":"found"})",
       "game build 100", std::nullopt, std::pair<Content, std::string>{"Alpha", "store"}},
      {"record present but game folder gone",
       [&] {
         install("Alpha");
         fs::remove_all(game);
       },
       R"({"state":"none","collection":null,"gameBuild":"100","recordedBuild":"100",)"
       R"("originalKept":false,"originalBuild":"100","game":"missing"})",
       std::nullopt, std::nullopt, std::pair<Content, std::string>{"Alpha", "store"}},
      {"no manifest: no build on either side",
       [&] {
         fs::remove(steamapps / game_manifest_name);
         install("Alpha");
       },
       R"({"state":"collection","collection":"Alpha","gameBuild":null,"recordedBuild":null,)"
       R"("originalKept":true,"originalBuild":null,"game":"found"})",
       "game build 100", "game build 100", std::pair<Content, std::string>{"Alpha", "store"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_world();
    c.steps();

    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(content(kept()), c.kept);
    EXPECT_EQ(content(backup()), c.backup);
    const auto record = load_install_record(game);
    ASSERT_TRUE(record) << record.error();
    ASSERT_EQ(record->has_value(), c.status.find("\"unknown\"") == std::string::npos);
    if (!*record) continue;
    ASSERT_EQ((*record)->bundle.has_value(), c.recorded.has_value());
    if (c.recorded) {
      EXPECT_EQ((*record)->bundle->collection, c.recorded->first);
      EXPECT_EQ(Json((*record)->bundle->source), c.recorded->second);
      if (c.recorded->first) {
        EXPECT_TRUE((*record)->bundle->file.hash);
      }
    }
  }
}

TEST_F(State, TheOriginalIsKeptOncePerBuildAndNeverByALink) {
  install("Alpha");
  const ino_t first = inode_of(kept());
  EXPECT_NE(first, inode_of(backup())) << "a copy, not a second name of the game's bundle";

  // A file check puts the same build's bundle back: the copy of this build stays as it is.
  steam_puts_back("game build 100");
  install("Beta");
  EXPECT_EQ(inode_of(kept()), first);

  // Whatever the installs in between, a collection never becomes the kept original.
  install("Alpha");
  EXPECT_EQ(content(kept()), "game build 100");
}

TEST_F(State, RestoreOriginalWithoutARestoreFolderUsesTheKeptOriginalOfThisBuild) {
  fs::remove_all(store / "Restore");
  const auto restore = [&] { return installer::restore_original(game); };
  struct Case {
    std::string name;
    std::function<void()> steps;
    std::expected<std::string, std::string> answer;
    std::string bundle_after;
  };
  const Case cases[] = {
      {"kept original of this build", [&] { install("Alpha"); },
       "Successfully restored original bundle", "game build 100"},
      {"no build on either side",
       [&] {
         fs::remove(steamapps / game_manifest_name);
         install("Alpha");
       },
       "Successfully restored original bundle", "game build 100"},
      {"the game moved on to a newer build",
       [&] {
         install("Alpha");
         set_build("200");
       },
       std::unexpected("Restore collection not found"), "Alpha"},
      {"the kept original was damaged",
       [&] {
         install("Alpha");
         write_file(kept(), "game");
       },
       std::unexpected("Restore collection not found"), "Alpha"},
      {"nothing kept", [] {}, std::unexpected("Restore collection not found"), "game build 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_world();
    fs::remove_all(store / "Restore");
    c.steps();

    EXPECT_EQ(restore(), c.answer);
    EXPECT_EQ(read_file(bundle()), c.bundle_after);
    if (c.answer) {
      EXPECT_TRUE(status().starts_with(R"({"state":"game",)"));
    }
  }
}

TEST_F(State, AnInstallStopsWhenTheGamesOwnBundleCouldBeKeptNowhere) {
  // A folder at a file's name refuses the rename that would put the file there.
  write_file(backup() / "blocker", "");
  write_file(kept() / "blocker", "");
  NoEvents events;

  EXPECT_EQ(installer::install_collection("Alpha", game, events),
            std::unexpected("Could not back up the game's bundle: Is a directory (os error 21). "
                            "Nothing was changed."));
  EXPECT_EQ(read_file(bundle()), "game build 100");

  // With the original kept, the backup alone failing only warns, as it always did.
  fs::remove_all(kept());
  EXPECT_TRUE(installer::install_collection("Alpha", game, events));
  EXPECT_EQ(read_file(bundle()), "Alpha");
  EXPECT_EQ(content(kept()), "game build 100");

  // A collection in place is no loss: Beta replaces Alpha without a backup.
  EXPECT_TRUE(installer::install_collection("Beta", game, events));
  EXPECT_EQ(read_file(bundle()), "Beta");
}

TEST_F(State, RemovalRefusesABackupThatIsNotWhatTheRecordSays) {
  struct Case {
    std::string name;
    std::function<void()> damage;
    bool refused;
  };
  const Case cases[] = {
      {"emptied", [&] { write_file(backup(), ""); }, true},
      {"truncated", [&] { write_file(backup(), "game"); }, true},
      {"same size, other content", [&] { write_file(backup(), "game build 999"); }, true},
      {"same content, new file",
       [&] {
         fs::remove(backup());
         write_file(backup(), "game build 100");
       },
       false},
      {"record lost: the backup is trusted as before",
       [&] {
         write_file(backup(), "");
         fs::remove(home / ".config" / "Torvane-Selector" / record_file_name);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_world();
    install("Alpha");
    c.damage();
    const std::string backup_before = read_file(backup());

    const auto answer = installer::remove_installed_collection(game);

    if (c.refused) {
      EXPECT_EQ(answer, std::unexpected("The backup is damaged; use Restore Original instead"));
      EXPECT_EQ(read_file(bundle()), "Alpha");
      EXPECT_EQ(read_file(backup()), backup_before);
    } else {
      EXPECT_EQ(answer, "Successfully restored original bundle");
      EXPECT_EQ(read_file(bundle()), backup_before);
    }
  }
}

TEST_F(State, TheBuildIdIsReadLikeSteamsLibraryList) {
  struct Case {
    std::string name;
    std::optional<std::string> manifest;
    std::optional<std::string> build;
  };
  const Case cases[] = {
      {"no manifest", std::nullopt, std::nullopt},
      {"nested and spaced", "\"AppState\" { \"UserConfig\" { } \"buildid\"  \n \"4711\" }", "4711"},
      {"first of two wins", "\"buildid\" \"1\" \"buildid\" \"2\"", "1"},
      {"other capitalisation does not count", "\"BuildID\" \"3\" \"TargetBuildID\" \"4\"",
       std::nullopt},
      {"empty value", "\"buildid\" \"\"", std::nullopt},
      {"not UTF-8", "\"buildid\" \"\xff\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(steamapps / game_manifest_name);
    if (c.manifest) write_file(steamapps / game_manifest_name, *c.manifest);
    EXPECT_EQ(game_build_id(game), c.build);
  }
  EXPECT_EQ(game_build_id(root / "elsewhere"), std::nullopt) << "a folder in no Steam library";
}

}  // namespace
}  // namespace torvane::state
