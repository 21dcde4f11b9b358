// SPDX-License-Identifier: MIT
// Deleting a collection to the desktop's trash: the trash of the file system that really holds
// the collection, reached through links above it; names too long for a record; links planted
// inside the trash; records left by a killed move.
#include "core/import/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "core/catalogue/catalogue.h"
#include "core/import/import.h"
#include "tests/unit/helpers.h"
#include "tests/unit/mounted.h"
#include "tests/unit/sandbox.h"

namespace torvane::test {
namespace {

namespace fs = std::filesystem;

class Trash : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    trash = home / ".local" / "share" / "Trash";
  }

  // A collection folder named `name` in `store`, holding a bundle.
  static void collection(const fs::path& store, const std::string& name) {
    write_file(store / name / catalogue::bundle_file_name, name);
  }

  static std::string recorded_path(const fs::path& record) {
    const auto lines = lines_of(read_file(record));
    return lines.size() > 1 ? lines[1] : std::string();
  }

  fs::path trash;
};

// The collection folder's own store reached through a link, or a parent of it, on the home's
// file system: the home trash takes it, and nothing is made inside the store.
TEST_F(Trash, AStoreReachedThroughALinkOnTheHomeDeviceUsesTheHomeTrash) {
  const fs::path real = fs::canonical(root) / "real";
  const struct {
    const char* what;
    fs::path link, target, store;
  } cases[] = {
      {"the store", root / "store-link", real / "Collections", root / "store-link"},
      {"a parent", root / "parent-link", real, root / "parent-link" / "Collections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(trash);
    collection(real / "Collections", "Gold");
    fs::create_symlink(c.target, c.link);

    const auto deleted = importer::delete_collection(c.store, "Gold", trash);

    ASSERT_TRUE(deleted) << deleted.error().text;
    EXPECT_EQ(read_file(trash / "files" / "Gold" / catalogue::bundle_file_name), "Gold");
    EXPECT_EQ(recorded_path(trash / "info" / "Gold.trashinfo"),
              "Path=" + (real / "Collections" / "Gold").string());
    EXPECT_TRUE(fs::is_empty(real / "Collections"));
    fs::remove(c.link);
  }
}

// On another file system than the home, the collection goes to the trash at the top of the
// file system that holds it, whichever link leads there, and its record names it from there.
TEST_F(Trash, AStoreOnAnotherFileSystemUsesTheTrashAtItsTop) {
  const fs::path disk = root / "disk";
  if (const auto refused = test::mount_tmpfs(disk, "1m")) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(*refused)
                 << "); the same-device cases still run";
  }
  const test::Mounted mounted(disk);
  const std::string uid = std::to_string(::getuid());
  const fs::path data = home / ".local" / "share" / "torvane";
  const struct {
    const char* what;
    std::function<fs::path()> prepare;  // answers the store as the program names it
    fs::path trash, recorded;
  } cases[] = {
      {"the store is a link",
       [&] {
         fs::create_directories(data);
         fs::create_directory_symlink(disk / "Collections", data / "Collections");
         return data / "Collections";
       },
       disk / (".Trash-" + uid), "Collections/Gold"},
      {"a parent of the store is a link",
       [&] {
         fs::create_directories(data.parent_path());
         fs::create_directory_symlink(disk / "torvane", data);
         return data / "Collections";
       },
       disk / (".Trash-" + uid), "torvane/Collections/Gold"},
      {"the file system has a shared trash",
       [&] {
         fs::create_directories(disk / ".Trash");
         ::chmod((disk / ".Trash").c_str(), 01777);
         return disk / "Collections";
       },
       disk / ".Trash" / uid, "Collections/Gold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
    fs::remove_all(home / ".local");
    collection(disk / "Collections", "Gold");
    collection(disk / "torvane" / "Collections", "Gold");
    const fs::path store = c.prepare();

    const auto deleted = importer::delete_collection(store, "Gold", trash);

    ASSERT_TRUE(deleted) << deleted.error().text;
    EXPECT_FALSE(fs::exists(store / "Gold"));
    EXPECT_EQ(read_file(c.trash / "files" / "Gold" / catalogue::bundle_file_name), "Gold");
    EXPECT_EQ(recorded_path(c.trash / "info" / "Gold.trashinfo"), "Path=" + c.recorded.string());
    EXPECT_FALSE(fs::exists(store / (".Trash-" + uid)));
  }
}

// A collection name may fill the file system's 255 bytes; its record needs ten more, so the
// trash name is shortened, never inside a character, and the record keeps the whole path.
TEST_F(Trash, NamesTooLongForARecordAreShortened) {
  const fs::path store = fs::canonical(root) / "Collections";
  const std::string umlaut = "\xC3\xBC";  // two bytes
  const struct {
    std::string name, first, second, recorded;
  } cases[] = {
      {std::string(245, 'a'), std::string(245, 'a'), std::string(243, 'a') + ".2",
       std::string(245, 'a')},
      {std::string(246, 'b'), std::string(245, 'b'), std::string(243, 'b') + ".2",
       std::string(246, 'b')},
      {std::string(255, 'c'), std::string(245, 'c'), std::string(243, 'c') + ".2",
       std::string(255, 'c')},
      {std::string(244, 'd') + umlaut + "d", std::string(244, 'd'), std::string(243, 'd') + ".2",
       std::string(244, 'd') + "%C3%BCd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    for (const std::string& expected : {c.first, c.second}) {
      collection(store, c.name);
      const auto deleted = importer::delete_collection(store, c.name, trash);
      ASSERT_TRUE(deleted) << deleted.error().text;
      EXPECT_EQ(read_file(trash / "files" / expected / catalogue::bundle_file_name), c.name);
      EXPECT_EQ(recorded_path(trash / "info" / (expected + ".trashinfo")),
                "Path=" + store.string() + "/" + c.recorded);
    }
  }
}

// A link planted at files/ or info/ is replaced by a folder: nothing is moved or written into
// its target.
TEST_F(Trash, LinksPlantedInsideTheTrashAreReplaced) {
  const fs::path store = root / "Collections";
  const fs::path elsewhere = root / "elsewhere";
  for (const char* part : {"files", "info"}) {
    SCOPED_TRACE(part);
    fs::remove_all(trash);
    fs::create_directories(trash);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, trash / part);
    collection(store, "Gold");

    const auto deleted = importer::delete_collection(store, "Gold", trash);

    ASSERT_TRUE(deleted) << deleted.error().text;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(trash / part)));
    EXPECT_EQ(read_file(trash / "files" / "Gold" / catalogue::bundle_file_name), "Gold");
    EXPECT_TRUE(fs::exists(trash / "info" / "Gold.trashinfo"));
  }
}

// A record whose move never came (the program was killed between the two) is swept by the
// next deletion once it is too old to be another program's move in progress.
TEST_F(Trash, RecordsOfAKilledMoveAreSwept) {
  const fs::path store = root / "Collections";
  write_file(trash / "info" / "Old.trashinfo", "[Trash Info]\nPath=/x/Old\n");
  write_file(trash / "info" / "Young.trashinfo", "[Trash Info]\nPath=/x/Young\n");
  write_file(trash / "info" / "Kept.trashinfo", "[Trash Info]\nPath=/x/Kept\n");
  write_file(trash / "files" / "Kept" / "inside", "kept");
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(trash / "info" / "Old.trashinfo", an_hour_ago);
  fs::last_write_time(trash / "info" / "Kept.trashinfo", an_hour_ago);
  collection(store, "Gold");

  ASSERT_TRUE(importer::delete_collection(store, "Gold", trash));

  EXPECT_FALSE(fs::exists(trash / "info" / "Old.trashinfo"));
  EXPECT_TRUE(fs::exists(trash / "info" / "Young.trashinfo"));
  EXPECT_TRUE(fs::exists(trash / "info" / "Kept.trashinfo"));
  EXPECT_TRUE(fs::exists(trash / "info" / "Gold.trashinfo"));
}

}  // namespace
}  // namespace torvane::test
