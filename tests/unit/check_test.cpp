// SPDX-License-Identifier: MIT
#include "core/installer/check.h"

#include <gtest/gtest.h>

#include "core/catalogue/catalogue.h"
#include "core/state/change.h"
#include "tests/unit/bundle_writer.h"
#include "tests/unit/sandbox.h"

namespace torvane::installer {
namespace {
namespace fs = std::filesystem;
using catalogue::bundle_file_name;

// The store is work/Collections; the game folder is named as the Windows build's.
class CheckCollection : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    store = root / "work" / "Collections";
    game = root / "game" / "StandaloneWindows64";
    fs::create_directories(store);
    fs::create_directories(game);
    // check_collection is given only a collection name, so the working folder is set to the
    // store's parent. Path-like names such as "../Collections/Windows" then point back into this
    // same store, and the unknown-name test still expects them to fail.
    fs::current_path(root / "work");
    // The reasons expected below pair id 19 with the Windows build and id 2 with macOS.
    bundle("Windows", 19, "6000.0.40f1");
    bundle("Mac", 2, "6000.0.52f1");
    bundle("Older Unity", 19, "2022.3.10f1");
    // These hold HTML under the bundle's file name, so the check reads them and finds no Unity
    // bundle.
    write_file(store / "Web Page" / bundle_file_name, "<html>");
    write_file(store / "Local And Hosted" / bundle_file_name, "<html>");
    fs::create_directories(store / "No Bundle");
  }

  void bundle(const std::string& name, std::int32_t platform, const std::string& version) {
    fs::create_directories(store / name);
    test::write_bundle_file((store / name / bundle_file_name).string(),
                            {.unity_version = version, .platform_id = platform});
  }

  void game_bundle(const fs::path& file, std::int32_t platform, const std::string& version) {
    test::write_bundle_file(file.string(), {.unity_version = version, .platform_id = platform});
  }

  fs::path store;
  fs::path game;
};

TEST_F(CheckCollection, ComparesTheCollectionWithTheGame) {
  // The game has 6000.0.52f1, while the Windows collection has 6000.0.40f1. Both share 6000.0, so
  // they pass, which shows the versions are compared by their first two parts; 2022.3 against
  // 6000.0 fails.
  game_bundle(game / bundle_file_name, 19, "6000.0.52f1");
  struct Case {
    const char* collection;
    bool compatible;
    const char* reason;
    bool inspected;
  };
  const Case cases[] = {
      {"Windows", true, "", true},
      {"Mac", false, "This collection was built for macOS; the game is the Windows build.", true},
      {"Older Unity", false,
       "This collection was built with Unity 2022.3; the game uses Unity 6000.0.", true},
      {"Web Page", false, "This collection is not a Unity asset bundle.", false},
      // Its bundle comes from its hosted address; the file in the store is never used.
      {"Local And Hosted", true, "", false},
      // The install itself tells that the bundle is missing.
      {"No Bundle", true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.collection);
    const auto check = check_collection(c.collection, game);
    ASSERT_TRUE(check) << check.error().text;
    EXPECT_EQ(check->compatible, c.compatible);
    EXPECT_EQ(check->reason.value_or(""), c.reason);
    // The collection is described only when its file was actually read as a bundle. Hosted and
    // missing bundles are left to the install and stay compatible.
    EXPECT_EQ(check->collection.has_value(), c.inspected);
    // The game's version is always reported, even when the collection is refused or was never
    // read.
    EXPECT_EQ(Json(*check)["game"]["unityVersion"], "6000.0.52f1");
  }
}

TEST_F(CheckCollection, PrefersTheKeptOriginalToTheBundleInPlace) {
  // An older collection is in place; the game's own bundle is kept beside it.
  game_bundle(game / bundle_file_name, 19, "2022.3.10f1");
  // The game's own bundle, kept aside by an earlier install, is what the collection must match;
  // the older bundle in place is ignored.
  game_bundle(state::kept_original_of(game / bundle_file_name), 19, "6000.0.52f1");
  const auto check = check_collection("Windows", game);
  ASSERT_TRUE(check) << check.error().text;
  EXPECT_TRUE(check->compatible) << check->reason.value_or("");
  EXPECT_EQ(check->game->unity_version, "6000.0.52f1");
}

TEST_F(CheckCollection, JudgesByTheFolderWhenTheGamesBundleIsUnreadable) {
  // With the game's bundle unreadable, the platform comes only from the folder name
  // StandaloneWindows64. No version is known, so the version test is skipped.
  write_file(game / bundle_file_name, "not a bundle");
  const auto mac = check_collection("Mac", game);
  ASSERT_TRUE(mac) << mac.error().text;
  EXPECT_EQ(mac->reason.value_or(""),
            "This collection was built for macOS; the game is the Windows build.");
  EXPECT_FALSE(mac->game);
  const auto older = check_collection("Older Unity", game);
  ASSERT_TRUE(older) << older.error().text;
  EXPECT_TRUE(older->compatible) << "no version to compare with";
}

TEST_F(CheckCollection, FailsAsAnInstallWouldForAnUnknownCollection) {
  for (const char* name : {"Missing", "..", "../Collections/Windows", ""}) {
    const auto check = check_collection(name, game);
    ASSERT_FALSE(check) << name;
    // Every name fails with the same text an install would give, including the empty name and
    // names that climb out of the store.
    EXPECT_EQ(check.error(), std::string("Collection directory not found: ") + name);
  }
}

}  // namespace
}  // namespace torvane::installer
