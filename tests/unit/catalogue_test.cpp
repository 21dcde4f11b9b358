// SPDX-License-Identifier: MIT
#include "core/catalogue/catalogue.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/catalogue/encrypted_urls.h"
#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"

namespace torvane::catalogue {
namespace {
namespace fs = std::filesystem;

// The working directory is root/work, so that "../Collections" stays inside the sandbox.
class Catalogue : public test::Sandbox {
 protected:
  // Running from root/work makes "Collections" and "./Collections" resolve inside work and
  // "../Collections" resolve to root/Collections; the executable folder is Contents/MacOS inside
  // root/Torvane.app, so the search also reaches Contents/Resources/Collections beside it.
  void SetUp() override {
    Sandbox::SetUp();
    work = root / "work";
    fs::create_directories(work);
    fs::current_path(work);
    executable = root / "Torvane.app" / "Contents" / "MacOS";
    fs::create_directories(*executable);
  }

  // A collection folder to create: with bundle it holds the bundle file, with preview a
  // preview.png; a folder with neither stays empty.
  struct Folder {
    std::string name;
    bool bundle = true;
    bool preview = false;
  };

  static void make_store(const fs::path& store, const std::vector<Folder>& folders) {
    fs::create_directories(store);
    for (const Folder& folder : folders) {
      fs::create_directories(store / folder.name);
      if (folder.bundle) write_file(store / folder.name / bundle_file_name, folder.name);
      if (folder.preview) write_file(store / folder.name / "preview.png", "png");
    }
  }

  // Lists with the test's executable folder, keeping the log lines out of the output.
  std::expected<std::vector<CollectionInfo>, Error> list() {
    // with_stdout returns the result paired with the captured output; .first drops the output.
    return test::with_stdout([&] { return get_available_collections(executable); }).first;
  }

  std::vector<std::string> listed_names() {
    const auto listed = list();
    // EXPECT rather than ASSERT, so a failed listing is recorded and an empty name list is
    // returned.
    EXPECT_TRUE(listed) << listed.error().text;
    std::vector<std::string> names;
    for (const auto& info : listed.value_or(std::vector<CollectionInfo>{})) {
      names.push_back(info.name);
    }
    return names;
  }

  fs::path work;
  // Optional so that a test can reset it and search without any executable folder.
  std::optional<fs::path> executable;
};

// Built with tests/unit/hosted-test.tsv, which has "Hosted Only" and "Empty Address".
TEST_F(Catalogue, ListsInstallableFoldersInCatalogueOrder) {
  struct Case {
    std::string name;
    std::vector<Folder> folders;
    std::vector<std::string> expected;
  };
  // Expected orders: "Free Collection" first and the mixed ones last, with the rest by lower-cased
  // name; only the exact name "Restore" is dropped; a folder without a bundle is listed only when
  // the table names it, with or without a preview; an empty store lists nothing.
  const Case cases[] = {
      {"free first, mixed last, the rest by lower case",
       {{"b"}, {"Free Collection"}, {"Mixed Collection 2"}, {"a"}, {"Mixed Collection"}, {"C"}},
       {"Free Collection", "a", "b", "C", "Mixed Collection", "Mixed Collection 2"}},
      {"lower-casing is Unicode's",
       {{"\xC3\x84rger"},
        {"\xC3\xA4"
         "b"},
        {"Zulu"}},
       {"Zulu",
        "\xC3\xA4"
        "b",
        "\xC3\x84rger"}},
      {"only the exact name Restore is reserved",
       {{"Restore"}, {"restore"}, {"RESTORE"}},
       {"RESTORE", "restore"}},
      {"a folder without a bundle needs a table entry",
       {{"Hosted Only", false, true},
        {"Preview Only", false, true},
        {"Empty Address", false},
        {"Nothing", false}},
       {"Empty Address", "Hosted Only"}},
      {"an empty store", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh store, and the loose file written next must never be listed.
    fs::remove_all(work / "Collections");
    make_store(work / "Collections", c.folders);
    write_file(work / "Collections" / "loose file", "not a collection");

    EXPECT_EQ(listed_names(), c.expected);
  }
}

// The expected order is read from the file system itself, so names that tie under lower-casing
// must keep directory order wherever the test runs.
TEST_F(Catalogue, NamesWithTheSameLowerCaseKeepTheirDeliveredOrder) {
  make_store(work / "Collections", {{"Boots"}, {"BOOTS"}, {"boots"}, {"bOOTS"}});
  std::vector<std::string> delivered;
  for (const auto& entry : fs::directory_iterator(work / "Collections")) {
    delivered.push_back(entry.path().filename().string());
  }

  EXPECT_EQ(listed_names(), delivered);
}

TEST_F(Catalogue, FillsTheRecordFromTheFolder) {
  // Hosted Only gets an absolute preview path and its decrypted download address; Plain, with no
  // preview and no table entry, gets an empty preview path and a null address. The bundle path
  // keeps the relative candidate the store was found through.
  make_store(work / "Collections", {{"Hosted Only", true, true}, {"Plain", true, false}});

  const auto listed = list();

  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->size(), 2u);
  const std::string folder = (work / "Collections" / "Hosted Only").string();
  // Compared as dumped JSON, so key names and the difference between null and an empty string both
  // count.
  EXPECT_EQ(Json((*listed)[0]).dump(),
            Json({{"name", "Hosted Only"},
                  {"preview_path", folder + "/preview.png"},
                  {"bundle_path", "Collections/Hosted Only/" + std::string(bundle_file_name)},
                  {"download_url", *get_decrypted_url("Hosted Only")}})
                .dump());
  EXPECT_EQ(Json((*listed)[1]).dump(),
            Json({{"name", "Plain"},
                  {"preview_path", ""},
                  {"bundle_path", "Collections/Plain/" + std::string(bundle_file_name)},
                  {"download_url", nullptr}})
                .dump());
}

// Only pictures named preview count: a jpg or webp alone is listed as it is, png wins when several
// exist, and a gif or another base name gives no preview.
TEST_F(Catalogue, APictureAddedFromAnArchiveKeepsItsFormat) {
  const struct {
    std::vector<std::string> files;
    std::string listed;
  } cases[] = {{{"preview.jpg"}, "preview.jpg"},
               {{"preview.webp"}, "preview.webp"},
               {{"preview.webp", "preview.jpg", "preview.png"}, "preview.png"},
               {{"preview.gif", "cover.jpg"}, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    fs::remove_all(work / "Collections");
    make_store(work / "Collections", {{"Kit"}});
    for (const auto& file : c.files) write_file(work / "Collections" / "Kit" / file, "picture");
    const auto listed = list();
    ASSERT_TRUE(listed && listed->size() == 1u);
    const std::string expected =
        c.listed.empty() ? "" : (work / "Collections" / "Kit" / c.listed).string();
    EXPECT_EQ((*listed)[0].preview_path, expected);
  }
}

// The store is found through "../Collections", and the symlinked folder is listed as a second
// collection.
TEST_F(Catalogue, PreviewPathIsCanonicalWhateverTheStoreCandidate) {
  make_store(root / "Collections", {{"Linked", true, true}});
  fs::create_directory_symlink(root / "Collections" / "Linked", root / "Collections" / "Via Link");

  const auto listed = list();  // found through "../Collections"

  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->size(), 2u);
  // Both previews resolve to the link's target, while the bundle paths keep the candidate as found
  // and each listed name.
  for (const auto& info : *listed) {
    EXPECT_EQ(info.preview_path, (root / "Collections" / "Linked" / "preview.png").string());
    EXPECT_EQ(info.bundle_path,
              "../Collections/" + info.name + "/" + std::string(bundle_file_name));
  }
}

// Failures that end the whole listing: a file where the store should be gives the system's error
// text, and a single folder name that is not UTF-8 fails it even beside a valid folder.
TEST_F(Catalogue, FailsForTheWholeStore) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error;
  };
  const Case cases[] = {
      {"a file named Collections", [&] { write_file(work / "Collections", "file"); },
       "Error reading collections directory: Not a directory (os error 20)"},
      {"a folder name that is not UTF-8",
       [&] {
         // The bad folder has no bundle, yet its name alone fails the listing; a file with such a
         // name is only skipped (next test).
         make_store(work / "Collections", {{"Fine"}, {"bad \xFF name", false}});
       },
       "Invalid collection name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work / "Collections");
    c.prepare();

    const auto listed = list();

    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), c.error);
  }
}

TEST_F(Catalogue, SkipsAFileWhoseNameIsNotUtf8) {
  make_store(work / "Collections", {{"Fine"}});
  write_file(work / "Collections" / "bad \xFF file", "");

  EXPECT_EQ(listed_names(), std::vector<std::string>{"Fine"});
}

// A store next to the working folder wins; the resources store is never checked, as the log shows
// only one path.
TEST_F(Catalogue, StopsAtTheFirstExistingCandidate) {
  make_store(work / "Collections", {{"Here"}});
  make_store(root / "Torvane.app" / "Contents" / "Resources" / "Collections", {{"There"}});

  const auto [store, lines] = test::with_stdout([&] { return find_collections_dir(executable); });

  ASSERT_TRUE(store) << store.error().text;
  EXPECT_EQ(*store, fs::path("Collections"));
  EXPECT_EQ(lines, "Current working directory: \"" + work.string() +
                       "\"\nExecutable directory: \"" + executable->string() +
                       "\"\nChecking path: \"Collections\", exists: true\n");
}

TEST_F(Catalogue, FindsTheStoreInTheApplicationsResources) {
  const fs::path resources = root / "Torvane.app" / "Contents" / "Resources" / "Collections";
  make_store(resources, {{"There"}});

  const auto [store, lines] = test::with_stdout([&] { return find_collections_dir(executable); });

  ASSERT_TRUE(store) << store.error().text;
  EXPECT_EQ(*store, resources);
  // The five nearer candidates, each checked and missing before the resources store.
  const std::string checks[] = {"\"Collections\"", "\"../Collections\"", "\"./Collections\"",
                                "\"" + (work / "Collections").string() + "\"",
                                "\"" + (*executable / "Collections").string() + "\""};
  std::string expected = "Current working directory: \"" + work.string() +
                         "\"\nExecutable directory: \"" + executable->string() + "\"\n";
  for (const auto& check : checks) expected += "Checking path: " + check + ", exists: false\n";
  expected += "Checking path: \"" + resources.string() + "\", exists: true\n";
  EXPECT_EQ(lines, expected);
}

// The candidates near the working folder and the program, then the user's own store and
// the installed one, each quoted as the search prints it.
std::vector<std::string> all_candidates(const fs::path& work, const fs::path& executable,
                                        const std::optional<fs::path>& user_store) {
  std::vector<std::string> candidates = {"\"Collections\"", "\"../Collections\"",
                                         "\"./Collections\"",
                                         "\"" + (work / "Collections").string() + "\"",
                                         "\"" + (executable / "Collections").string() + "\""};
  // The user store appears only when a home folder gives one.
  if (user_store) candidates.push_back("\"" + user_store->string() + "\"");
  // TORVANE_INSTALL_PREFIX is pasted in as a string literal at compile time.
  candidates.push_back("\"" TORVANE_INSTALL_PREFIX "/share/torvane/Collections\"");
  return candidates;
}

// With no candidate existing, the first listing creates the user store under home and returns it
// empty, logging each check and then the creation.
TEST_F(Catalogue, FirstStartCreatesTheUserStoreAndListsItEmpty) {
  const fs::path user_store = home / ".local/share/torvane/Collections";

  const auto [listed, lines] =
      test::with_stdout([&] { return get_available_collections(executable); });

  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(fs::is_directory(user_store));
  std::string expected = "Current working directory: \"" + work.string() +
                         "\"\nExecutable directory: \"" + executable->string() + "\"\n";
  for (const auto& check : all_candidates(work, *executable, user_store)) {
    expected += "Checking path: " + check + ", exists: false\n";
  }
  expected += "Created collections directory: \"" + user_store.string() + "\"\n";
  EXPECT_EQ(lines, expected);

  // The page names the store it shows as empty; the next start finds it like any other.
  test::capture_stdout([&] {
    // get_collections_directory gives the store's path as text, and a second search now finds the
    // created store.
    EXPECT_EQ(get_collections_directory(executable), user_store.string());
    EXPECT_EQ(find_collections_dir(executable), user_store);
  });
}

TEST_F(Catalogue, UserStoreFollowsXdgDataHomeAndComesAfterTheLocalStores) {
  const fs::path data_home = root / "data";
  // XDG_DATA_HOME replaces the home-based location of the user store.
  set_env("XDG_DATA_HOME", data_home.string());
  make_store(data_home / "torvane/Collections", {{"Mine"}, {"Both"}});
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"Both", "Mine"}));

  // A local store is the store, and what the user added is listed beside its collections;
  // a name both have is the local store's.
  make_store(work / "Collections", {{"Here"}, {"Both"}});
  // The local store is given in canonical form here, while the bundle paths below keep the
  // relative "Collections"; user-store entries take absolute paths under the data folder.
  EXPECT_EQ(get_collections_directory(executable), fs::canonical(work / "Collections").string());
  const auto listed = list();
  ASSERT_TRUE(listed) << listed.error().text;
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& info : *listed) found.emplace_back(info.name, info.bundle_path);
  // "Both" comes only from the local store, and all names are sorted together.
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                       {"Both", (fs::path("Collections") / "Both" / bundle_file_name).string()},
                       {"Here", (fs::path("Collections") / "Here" / bundle_file_name).string()},
                       {"Mine", (data_home / "torvane/Collections/Mine" / bundle_file_name).string()},
                   }));
}

TEST_F(Catalogue, UserStoreThatCannotBeCreated) {
  // A file at .local/share blocks creating the folders below it.
  write_file(home / ".local/share", "a file");

  const auto listed = list();

  ASSERT_FALSE(listed);
  // A file where a parent folder should be: the system's own answer, as mkdir gives it.
  EXPECT_EQ(listed.error(), "Error creating collections directory: Not a directory (os error 20)");
}

// Only without any home folder is there no user store to create: the search then fails
// with every candidate it checked.
TEST_F(Catalogue, ListsEveryCandidateWhenNoStoreExistsOrCanBeMade) {
  // Used only if no account has this id; otherwise the test is skipped.
  constexpr uid_t unknown = 47113;
  if (getpwuid(unknown) != nullptr) GTEST_SKIP() << "user id " << unknown << " exists here";
  // Lets the unprivileged child read and enter the sandbox root.
  fs::permissions(root, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // Runs in a child so that the test process keeps its own user id; the outcome comes back as
  // text.
  const std::string answer = test::run_in_child([&] {
    unsetenv("HOME");
    // Groups first, then group id, then user id: once setuid has run, the others could no longer
    // be changed.
    if (setgroups(0, nullptr) != 0 || setgid(unknown) != 0 || setuid(unknown) != 0) {
      return std::string("child failed: cannot drop privileges");
    }
    const auto listed =
        test::with_stdout([&] { return get_available_collections(executable); }).first;
    return listed ? std::string("listed") : listed.error().text;
  });
  // When not running as root, the child cannot drop privileges and the test is skipped.
  if (answer.starts_with("child failed: cannot drop privileges")) {
    GTEST_SKIP() << "cannot switch to another user id (not running as root)";
  }
  std::string paths;
  // Without a user store the candidate list has no user entry, and it is joined with ", " into the
  // message.
  for (const auto& check : all_candidates(work, *executable, std::nullopt)) {
    paths += (paths.empty() ? "" : ", ") + check;
  }
  EXPECT_EQ(answer, "Collections directory not found. Checked paths: [" + paths +
                        "]. Current dir: \"" + work.string() + "\"");
}

TEST_F(Catalogue, WithoutAnExecutableFolderPrintsNoExecutableLine) {
  make_store(work / "Collections", {{"Here"}});
  // With no executable folder, the log drops the executable line.
  executable.reset();

  const auto [store, lines] = test::with_stdout([&] { return find_collections_dir(executable); });
  ASSERT_TRUE(store);
  EXPECT_EQ(lines, "Current working directory: \"" + work.string() +
                       "\"\nChecking path: \"Collections\", exists: true\n");
}

}  // namespace
}  // namespace torvane::catalogue
