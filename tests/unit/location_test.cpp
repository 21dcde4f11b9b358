// SPDX-License-Identifier: MIT
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "core/location/install_directory.h"
#include "core/location/key_values.h"
#include "core/location/steam.h"
#include "core/support/json.h"
#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"

namespace torvane::location {
namespace {

namespace fs = std::filesystem;

// Fixture whose helpers name the native Steam folder inside the sandbox home, the library list
// that the parser reads there, and the fallback asset path. Each test builds a home layout under
// `home` or `root` and checks what detection answers.
class Location : public test::Sandbox {
 protected:
  // The native Steam folder. The tests expect detection to report it when nothing else applies,
  // and `{steam}` in expected text expands to it.
  fs::path steam() const { return home / ".local/share/Steam"; }
  // The library list read for `steam()`. Scenarios that write it, or put a folder in its place,
  // drive the parse-error paths.
  fs::path list_file() const { return steam() / "steamapps/libraryfolders.vdf"; }
  // The answer `get_default_install_directory` gives when no library holds the game. It is the
  // Steam folder joined with the game asset sub-path, whether or not that exists.
  fs::path fallback() const { return steam() / game_asset_subpath(); }

  // Creating the asset folder itself, not just `steamapps/common`, is what makes a library count
  // as holding the game.
  static void make_game(const fs::path& library) {
    fs::create_directories(library / game_asset_subpath());
  }

  // Fills in {root}, {home}, {steam}, {sub} (the game asset sub-path) and {fallback}.
  std::string expand(std::string text) const {
    // The placeholders are distinct tokens, so each is expanded on its own. For example,
    // `{fallback}` becomes `home/.local/share/Steam/<sub>` in one replacement.
    const std::pair<std::string, std::string> names[] = {{"{root}", root.string()},
                                                         {"{home}", home.string()},
                                                         {"{steam}", steam().string()},
                                                         {"{sub}", game_asset_subpath().string()},
                                                         {"{fallback}", fallback().string()}};
    for (const auto& [name, value] : names) {
      // The next search starts after the inserted value. A value that itself contains the
      // placeholder therefore cannot be expanded again or loop forever. For example,
      // `"{root}/a{root}"` gets exactly two replacements.
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
        text.replace(at, name.size(), value);
        at += value.size();
      }
    }
    return text;
  }

  // Turns expected strings into paths so they compare element-wise with the parser's
  // `Library::folder` values.
  std::vector<fs::path> expand_all(const std::vector<std::string>& paths) const {
    std::vector<fs::path> out;
    for (const auto& path : paths) out.emplace_back(expand(path));
    return out;
  }

  // Keeps only the folder of each library and drops the other fields, such as the flag set in
  // `{second, true}`. Comparisons therefore ignore those fields.
  static std::vector<fs::path> folders(const std::vector<Library>& libraries) {
    std::vector<fs::path> out;
    for (const auto& library : libraries) out.push_back(library.folder);
    return out;
  }
};

// Steam's own folder always comes first. After it come existing `path` values in file order, with
// later spellings of the same folder dropped.
TEST_F(Location, ParseLibraryfoldersKeepsExistingPathValuesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // created before parsing
    std::string file;                  // empty: no file at all
    std::vector<std::string> libraries;
    std::string error;
  };
  // Case "doubled backslashes": the file text `Three\\\x` reads as `\\` → `\` and then `\x` kept,
  // giving `Three\\x`. Likewise `Two\\\\slashes` gives `Two\\slashes`.
  const Case cases[] = {
      {"two libraries, nested blocks",
       {"{root}/Volume2/SteamLibrary"},
       "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"{steam}\"\n\t\t\"label\"\t\t\"\"\n"
       "\t\t\"apps\"\n\t\t{\n\t\t\t\"2252570\"\t\t\"123\"\n\t\t}\n\t}\n\t\"1\"\n\t{\n"
       "\t\t\"path\"\t\t\"{root}/Volume2/SteamLibrary\"\n\t}\n}\n",
       {"{steam}", "{root}/Volume2/SteamLibrary"},
       ""},
      {"doubled backslashes, taken pairwise",
       {"{root}/One\\slash", "{root}/Two\\\\slashes", "{root}/Three\\\\x"},
       "\"path\" \"{root}/One\\\\slash\"\n\"path\" \"{root}/Two\\\\\\\\slashes\"\n"
       "\"path\" \"{root}/Three\\\\\\x\"\n",
       {"{steam}", "{root}/One\\slash", "{root}/Two\\\\slashes", "{root}/Three\\\\x"},
       ""},
      {"volume not mounted",
       {},
       "\"path\" \"/Volumes/NotMounted/SteamLibrary\"\n",
       {"{steam}"},
       ""},
      {"the same folder again, with separators added",
       {"{root}/Lib"},
       "\"path\" \"{root}/Lib\"\n\"path\" \"{root}/Lib/\"\n\"path\" \"{root}//Lib\"\n"
       "\"path\" \"{steam}/\"\n",
       {"{steam}", "{root}/Lib"},
       ""},
      {"keys spelled otherwise do not count",
       {"{root}/Lib"},
       "\"Path\" \"{root}/Lib\"\n\"PATH\" \"{root}/Lib\"\n\"paths\" \"{root}/Lib\"\n",
       {"{steam}"},
       ""},
      {"an empty value is ignored, the next key's value is not taken",
       {"{root}/Lib", "{root}/Other"},
       "\"path\"\t\t\"\"\n\"label\"\t\"{root}/Other\"\n\"path\" \"{root}/Lib\"\n",
       {"{steam}", "{root}/Lib"},
       ""},
      {"a key outside every block, Unicode white space before the value",
       {"{root}/Lib", "{root}/Other"},
       "\"path\"\xC2\xA0\"{root}/Other\"\n\"libraryfolders\" { \"0\" { \"path\" \"{root}/Lib\" } "
       "}\n",
       {"{steam}", "{root}/Other", "{root}/Lib"},
       ""},
      {"a value holding a NUL byte names no folder, even when its head exists",
       {"{root}/Lib"},
       std::string("\"path\" \"{root}/Lib") + '\0' + "/gone\"\n",
       {"{steam}"},
       ""},
      {"not UTF-8",
       {},
       "\"path\" \"\xFF\"\n",
       {},
       "Failed to read libraryfolders.vdf: stream did not contain valid UTF-8"},
      {"no file",
       {},
       "",
       {},
       "Failed to read libraryfolders.vdf: No such file or directory (os error 2)"},
  };
  // Every case starts from an empty home, so no list or folder from an earlier case is seen.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    // `steamapps` exists even in the "no file" case. The error then comes from the missing list
    // file, not from a missing Steam folder.
    fs::create_directories(steam() / "steamapps");
    for (const auto& folder : c.folders) fs::create_directories(expand(folder));
    // An empty `file` writes nothing, so that case reaches the read error "No such file or
    // directory".
    if (!c.file.empty()) write_file(list_file(), expand(c.file));

    // The argument is brace-initialised from the Steam folder. It is the same kind of list object
    // that is built explicitly as `LibraryList` in the non-regular-file test.
    const auto libraries = parse_libraryfolders({steam()});
    if (c.error.empty()) {
      // Streaming the error text makes an unexpected failure show its message in the test output.
      ASSERT_TRUE(libraries) << libraries.error().text;
      EXPECT_EQ(folders(*libraries), expand_all(c.libraries));
    } else {
      ASSERT_FALSE(libraries);
      // The whole message is compared, including the fixed prefix "Failed to read
      // libraryfolders.vdf: ".
      EXPECT_EQ(libraries.error(), c.error);
    }
    // Folders under `root` survive the `home` wipe. They are removed so that later cases, which
    // expect them missing, do not find them.
    for (const auto& folder : c.folders) fs::remove_all(expand(folder));
  }
}

// Many libraries, each listed again later in another spelling, merge in one
// pass: the first spelling of each stays, in the order of the file.
TEST_F(Location, ParseLibraryfoldersMergesManyLibrariesKeepingTheFirstOfEach) {
  // Only the Steam folder is needed; the list file is written below.
  fs::create_directories(steam());
  constexpr int count = 200;
  std::string file;
  std::vector<fs::path> expected = {steam()};
  // The first pass lists libraries 0..199 in plain spelling. These, after Steam's own folder, are
  // the expected result.
  for (int i = 0; i < count; ++i) {
    const fs::path library = root / "libs" / std::to_string(i);
    fs::create_directories(library);
    expected.push_back(library);
    file += "\"path\" \"" + library.string() + "\"\n";
  }
  // The second pass repeats every library in reverse order with extra separators and a `.`
  // component. Each must merge into its earlier plain entry.
  for (int i = count - 1; i >= 0; --i) {
    // For i = 7 this gives `root/libs//./7/`, which names the same folder as `root/libs/7`.
    const std::string spelled = (root / "libs").string() + "//./" + std::to_string(i) + "/";
    file += "\"path\" \"" + spelled + "\"\n";
  }
  // `steam/.` is a respelling of Steam's own folder, which already heads the list, so it adds
  // nothing.
  file += "\"path\" \"" + steam().string() + "/.\"\n";
  write_file(list_file(), file);

  const auto libraries = parse_libraryfolders({steam()});
  ASSERT_TRUE(libraries) << libraries.error().text;
  EXPECT_EQ(folders(*libraries), expected);
}

// A FIFO would block the reader for ever and /dev/zero never ends; both are refused as
// unreadable. The parse runs in a child so that a reader that blocks is stopped.
TEST_F(Location, ParseLibraryfoldersReadsOnlyARegularFile) {
  // `make` puts a non-regular object where the list file belongs. `error` is the text the parse
  // must return for it.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  // A FIFO and a link to a device both give the "not a regular file" message. A folder instead
  // gets the operating system's read error with its code, 21.
  const Case cases[] = {
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       "Failed to read libraryfolders.vdf: not a regular file"},
      {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       "Failed to read libraryfolders.vdf: not a regular file"},
      {"folder", [](const fs::path& at) { fs::create_directories(at); },
       "Failed to read libraryfolders.vdf: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    // Each case gets its own Steam folder under a folder named after the case, so the objects made
    // by different cases never share a path.
    const LibraryList list{root / c.what / "Steam"};
    fs::create_directories(list.file().parent_path());
    // The object is created at exactly the path the parser will open.
    c.make(list.file());
    const std::string answer = test::run_in_bounded_child([&] {
      const auto libraries = parse_libraryfolders(list);
      // Success is mapped to a fixed string. An unexpected list then fails the comparison instead
      // of being dereferenced.
      return libraries ? std::string("a list") : libraries.error().text;
    });
    EXPECT_EQ(answer, c.error) << c.what;
  }
}

// Among libraries that have the game's asset path, list order decides, unless an entry carries the
// second field set to true.
TEST_F(Location, FindFm26TakesTheFirstLibraryThatHasTheGame) {
  const fs::path first = root / "First", second = root / "Second";
  const std::vector<Library> libraries = {{first}, {second}};
  // `steamapps/common` without the asset path is not enough, so nothing is found yet.
  fs::create_directories(first / "steamapps/common");
  EXPECT_EQ(find_fm26_in_libraries(libraries), std::nullopt);

  make_game(second);
  EXPECT_EQ(find_fm26_in_libraries(libraries), second / game_asset_subpath());

  // A file at the game asset path counts as found.
  write_file(first / game_asset_subpath(), "");
  EXPECT_EQ(find_fm26_in_libraries(libraries), first / game_asset_subpath());

  // Steam's own word on where the game is wins over the order of the list, but only where
  // the game's folder is there.
  const std::vector<Library> marked = {{first}, {second, true}};
  // The marked `second` beats the earlier `first`, as long as `second` still has the game's
  // folder.
  EXPECT_EQ(find_fm26_in_libraries(marked), second / game_asset_subpath());
  // Removing `steamapps` takes the game away from `second`, so the mark no longer applies and list
  // order picks `first`.
  fs::remove_all(second / "steamapps");
  EXPECT_EQ(find_fm26_in_libraries(marked), first / game_asset_subpath());
}

TEST_F(Location, SteamFolderIsFoundOnlyWhenItExists) {
  // The sandbox home starts empty, so no candidate exists.
  EXPECT_EQ(find_steam_install_path(), std::nullopt);
  // A regular file at the native path is enough; existence is checked, not being a folder.
  write_file(steam(), "a file counts");
  EXPECT_EQ(find_steam_install_path(), steam());
}

// The first candidate that holds the library list wins; without a list anywhere, the first
// that exists.
TEST_F(Location, SteamFolderPrefersACandidateWithALibraryList) {
  // The candidate order, as the expected answers show, is the `~/.steam/steam` link, then native,
  // then Flatpak, then Snap. With `XDG_DATA_HOME` set, the native place moves under it.
  const std::string link = "{home}/.steam/steam", native = "{home}/.local/share/Steam",
                    flatpak = "{home}/.var/app/com.valvesoftware.Steam/.local/share/Steam",
                    snap = "{home}/snap/steam/common/.local/share/Steam",
                    moved = "{root}/data/Steam";
  struct Case {
    const char* name;
    std::vector<std::string> folders, lists;
    bool data_home_moved;
    std::optional<std::string> found;
  };
  // Case "an empty leftover": `link` exists but holds no list, so `native`, which holds one, is
  // chosen even though `link` comes first.
  const Case cases[] = {
      {"nothing", {}, {}, false, std::nullopt},
      {"native install only", {native}, {}, false, native},
      {"every candidate, no list: the first", {link, native, flatpak, snap}, {}, false, link},
      {"an empty leftover does not hide the list", {link, native}, {native}, false, native},
      {"two lists: the first candidate", {}, {link, native}, false, link},
      {"Flatpak", {flatpak}, {}, false, flatpak},
      {"Snap holds the list", {link, flatpak}, {snap}, false, snap},
      {"XDG_DATA_HOME moves the native place", {native}, {moved}, true, moved},
      {"XDG_DATA_HOME set, old native place ignored", {}, {native}, true, std::nullopt},
  };
  // Replaces only the first occurrence of each placeholder, which is enough because every
  // candidate string holds one.
  const auto fill = [&](std::string text) {
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{home}", home.string()},
                                      {"{root}", root.string()}}) {
      if (const auto at = text.find(name); at != std::string::npos)
        text.replace(at, name.size(), value);
    }
    return fs::path(text);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    // `root/data` lies outside `home`, so it is cleared separately before each case.
    fs::remove_all(root / "data");
    fs::create_directories(home);
    for (const auto& folder : c.folders) fs::create_directories(fill(folder));
    // An empty list file is enough to make a candidate "hold the list". `write_file` creates the
    // parent folders for candidates that are not in `folders`.
    for (const auto& steam : c.lists) write_file(fill(steam) / "steamapps/libraryfolders.vdf", "");
    // With the variable set, the native candidate becomes `root/data/Steam`. The old
    // `home/.local/share/Steam` is then not looked at, which is what the last case checks.
    set_env("XDG_DATA_HOME",
            c.data_home_moved ? std::optional((root / "data").string()) : std::nullopt);
    const auto found = find_steam_install_path();
    EXPECT_EQ(found, c.found ? std::optional(fill(*c.found)) : std::nullopt);
  }
}

// Builds the record `get_steam_debug_info` is expected to produce. Absent values become JSON null
// through `json_or_null`, and placeholders are expanded later on the dumped text.
Json debug_info(std::optional<std::string> steam, std::optional<std::string> list,
                std::vector<std::string> libraries, std::optional<std::string> found,
                std::string method) {
  return Json{{"steam_install_path", json_or_null(steam)},
              {"libraryfolders_path", json_or_null(list)},
              {"libraries_found", libraries},
              {"fm26_found_path", json_or_null(found)},
              {"method_used", method}};
}

// Each scenario answers both commands: the default directory with its log lines, and the
// diagnostics record.
TEST_F(Location, InstallDirectoryAndDiagnosticsInEachScenario) {
  // The diagnostics report this list path whenever a Steam folder is found, even when the file is
  // missing or unreadable.
  const std::string list_text = "{steam}/steamapps/libraryfolders.vdf";
  // The folder name holds a real backslash. The list spells it as `\\`, and the log lines print it
  // escaped again as `\\` inside quotes.
  const std::string second = "{root}/Volume\\2/SteamLibrary";
  // The custom-directory file is checked before any Steam search.
  const std::string custom_file =
      (home / ".config/Torvane-Selector/custom_install_directory.txt").string();
  struct Scenario {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> lines;
    std::string result;
    Json debug;
  };
  // Creates the Steam folder and writes the list with placeholders expanded.
  const auto steam_with_list = [&](const std::string& content) {
    fs::create_directories(steam());
    write_file(list_file(), expand(content));
  };
  // The Steam folder gets `steamapps/common` but no asset path. Only the second library can
  // therefore match, and list order alone would not pick it.
  const auto game_in_second = [&] {
    steam_with_list("\"path\" \"{steam}\"\n\"path\" \"{root}/Volume\\\\2/SteamLibrary\"\n");
    fs::create_directories(steam() / "steamapps/common");
    make_game(expand(second));
  };
  const Scenario scenarios[] = {
      {"no Steam folder",
       [] {},
       {"[Path Detection] Steam install path not found, using fallback"},
       "{fallback}",
       debug_info({}, {}, {}, {}, "fallback")},
      {"custom folder that does not exist wins over the Steam search",
       [&] {
         game_in_second();
         // A custom folder is returned verbatim even though it does not exist. The log shows it
         // quoted with its inner quotation marks escaped.
         write_file(custom_file, "/no/such \"odd\" folder");
       },
       {R"([Path Detection] Using custom install directory: "/no/such \"odd\" folder")"},
       "/no/such \"odd\" folder",
       debug_info("{steam}", list_text, {"{steam}", second}, second + "/{sub}", "steam_search")},
      {"blank custom folder file",
       [&] { write_file(custom_file, " \n\t"); },
       {"[Path Detection] Steam install path not found, using fallback"},
       "{fallback}",
       debug_info({}, {}, {}, {}, "fallback")},
      {"unreadable custom folder file is ignored",
       [&] { write_file(custom_file, "/Games\xFF"); },
       {"[Path Detection] Steam install path not found, using fallback"},
       "{fallback}",
       debug_info({}, {}, {}, {}, "fallback")},
      {"no library list file",
       [&] { fs::create_directories(steam()); },
       {R"([Path Detection] Found Steam install path: "{steam}")",
        "[Path Detection] libraryfolders.vdf not found, using fallback"},
       "{fallback}",
       debug_info("{steam}", list_text, {}, {}, "fallback")},
      {"no library list file, game in the Steam folder",
       [&] { make_game(steam()); },
       {R"([Path Detection] Found Steam install path: "{steam}")",
        "[Path Detection] libraryfolders.vdf not found, using fallback"},
       "{fallback}",
       debug_info("{steam}", list_text, {}, "{fallback}", "fallback")},
      {"library list not UTF-8",
       [&] { steam_with_list("\"path\" \"\xFF\""); },
       {R"([Path Detection] Found Steam install path: "{steam}")",
        R"([Path Detection] Reading libraryfolders.vdf from: "{steam}/steamapps/libraryfolders.vdf")",
        "[Path Detection] Error parsing libraryfolders.vdf: Failed to read libraryfolders.vdf: "
        "stream did not contain valid UTF-8, using fallback"},
       "{fallback}",
       debug_info("{steam}", list_text, {}, {}, "fallback")},
      {"library list is a folder",
       [&] { fs::create_directories(list_file()); },
       {R"([Path Detection] Found Steam install path: "{steam}")",
        R"([Path Detection] Reading libraryfolders.vdf from: "{steam}/steamapps/libraryfolders.vdf")",
        "[Path Detection] Error parsing libraryfolders.vdf: Failed to read libraryfolders.vdf: "
        "Is a directory (os error 21), using fallback"},
       "{fallback}",
       debug_info("{steam}", list_text, {}, {}, "fallback")},
      {"game in no library",
       [&] { steam_with_list("\"path\" \"/Volumes/NotMounted\"\n"); },
       {R"([Path Detection] Found Steam install path: "{steam}")",
        R"([Path Detection] Reading libraryfolders.vdf from: "{steam}/steamapps/libraryfolders.vdf")",
        "[Path Detection] Found 1 Steam library/ies", R"([Path Detection]   Library 1: "{steam}")",
        "[Path Detection] FM26 not found in any Steam library, using fallback"},
       "{fallback}",
       debug_info("{steam}", list_text, {"{steam}"}, {}, "fallback")},
      {"game in the second library only",
       game_in_second,
       {R"([Path Detection] Found Steam install path: "{steam}")",
        R"([Path Detection] Reading libraryfolders.vdf from: "{steam}/steamapps/libraryfolders.vdf")",
        "[Path Detection] Found 2 Steam library/ies", R"([Path Detection]   Library 1: "{steam}")",
        R"([Path Detection]   Library 2: "{root}/Volume\\2/SteamLibrary")",
        "[Path Detection] \u2713 Found FM26 using Steam search: "
        R"("{root}/Volume\\2/SteamLibrary/{sub}")"},
       second + "/{sub}",
       debug_info("{steam}", list_text, {"{steam}", second}, second + "/{sub}", "steam_search")},
  };
  // Both `home` and the backslash-named volume under `root` are cleared, so each scenario starts
  // with no Steam folder.
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    fs::remove_all(home);
    fs::remove_all(root / "Volume\\2");
    fs::create_directories(home);
    s.setup();

    // Assigned inside the capture lambda so that the printed lines and the return value come from
    // the same call.
    std::expected<std::string, Error> result;
    const std::string printed =
        test::capture_stdout([&] { result = get_default_install_directory(); });
    std::string expected_lines;
    // Each expected log line ends in a newline, and nothing else may be printed.
    for (const auto& line : s.lines) expected_lines += expand(line) + "\n";
    EXPECT_EQ(printed, expected_lines);
    // Every scenario here succeeds, including the fallback ones; only a missing home folder makes
    // the default directory fail.
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(*result, expand(s.result));

    std::string printed_by_debug;
    Json debug;
    // The diagnostics must be silent, so the same run is captured and must print nothing.
    printed_by_debug = test::capture_stdout([&] { debug = Json(get_steam_debug_info()); });
    EXPECT_EQ(printed_by_debug, "");
    // Comparing dumps of both sides checks every key and value at once, nulls included.
    EXPECT_EQ(debug.dump(), expand(s.debug.dump()));
  }
}

// Without any home folder (no HOME, a user id the user database does not know): the
// default road fails, the diagnostics take the fallback path relative to the working folder.
TEST_F(Location, WithoutAnyHomeFolder) {
  // An arbitrary id that must not belong to any user. If the database knows it, the test is
  // skipped, because the home lookup would then succeed.
  constexpr uid_t unknown = 47113;
  if (getpwuid(unknown) != nullptr) GTEST_SKIP() << "user id " << unknown << " exists here";
  // Lets the unprivileged child traverse the sandbox root.
  chmod(root.c_str(), 0755);
  // The game is placed under `root` so that the relative fallback path exists when resolved from
  // the working folder. The expected record assumes that folder is the sandbox root.
  make_game(root / ".local/share/Steam");
  const std::string answer = test::run_in_child([] {
    unsetenv("HOME");
    // Supplementary groups and the group id are dropped before the user id, because after `setuid`
    // a non-root process may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(unknown) != 0 || setuid(unknown) != 0) {
      return std::string("child failed: cannot drop privileges");
    }
    std::expected<std::string, Error> result;
    const std::string printed =
        test::capture_stdout([&] { result = get_default_install_directory(); });
    // Output, result and diagnostics are joined into one string so the parent can compare them in
    // a single check.
    return printed + (result ? "result: " + *result : "error: " + result.error().text) + "\n" +
           Json(get_steam_debug_info()).dump();
  });
  // Failing to drop privileges means the test is not running as root, so the scenario cannot be
  // built.
  if (answer.starts_with("child failed: cannot drop privileges")) {
    GTEST_SKIP() << "cannot switch to another user id (not running as root)";
  }
  // The fallback line is printed before the error, so the log goes out even though the call fails.
  // The diagnostics then show a relative fallback path.
  EXPECT_EQ(
      answer,
      "[Path Detection] Steam install path not found, using fallback\n"
      "error: Could not find home directory\n" +
          debug_info({}, {}, {}, (".local/share/Steam" / game_asset_subpath()).string(), "fallback")
              .dump());
}

// The reader behind both of Steam's files: escapes, comments and damaged structure.
TEST(KeyValues, ReadsEveryValueOfAKeyThroughEscapesAndDamage) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"escaped quotation marks",
       R"("path" "/media/My \"Fast\" SSD")",
       {R"(/media/My "Fast" SSD)"}},
      {"escaped backslashes", R"("path" "C:\\Games\\\\Steam")", {R"(C:\Games\\Steam)"}},
      {"another backslash is kept", R"("path" "/a\tb")", {R"(/a\tb)"}},
      {"a comment hides its line only", "// \"path\" \"/old\"\n\"path\" \"/new\"", {"/new"}},
      {"nested blocks, in file order",
       R"("a" { "path" "/1" "b" { "path" "/2" } "path" "/3" })",
       {"/1", "/2", "/3"}},
      {"a stray brace and a key without a value", R"(} "a" { "orphan" } "path" "/x")", {"/x"}},
      {"an unterminated quotation loses only itself", R"("path" "/x" "path" "/y)", {"/x"}},
      {"bare keys and values", "path /bare\n\"path\" \"/quoted\"", {"/bare", "/quoted"}},
      {"a platform condition belongs to its pair",
       R"("path" "/x" [$LINUX] "path" "/y")",
       {"/x", "/y"}},
      {"an empty value is no value", R"("path" "" "path" "/z")", {"/z"}},
      {"a block named like the key", R"("path" { "path" "/inner" })", {"/inner"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader must succeed on all of these texts; damage only drops the affected pairs.
    const auto values = quoted_values(c.text, "path");
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, c.values);
  }
}

TEST(KeyValues, AFileNestedAsDeepAsItIsLongIsReadInFull) {
  // Nesting 200000 levels deep checks that depth places no limit on reading. The value after all
  // the closing braces must still be found.
  const std::string text = std::string(200000, '{') + "\"path\" \"/deep\"" +
                           std::string(200000, '}') + "\"path\" \"/after\"";
  const auto values = quoted_values(text, "path");
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (std::vector<std::string>{"/deep", "/after"}));
}

// Each Linux home a player may have: where Steam lives, what its lists say and where the
// game is. `game` is the library holding the game's asset folder that must be chosen.
TEST_F(Location, FindsTheGameInEveryLinuxHomeLayout) {
  // Builds one numbered entry of the nested list format: a `path` and an `apps` block holding the
  // given lines.
  const auto vdf_block = [](const std::string& path, const std::string& apps) {
    return "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + path + "\"\n\t\t\"apps\"\n\t\t{\n" + apps +
           "\t\t}\n\t}\n";
  };
  const auto vdf = [](const std::string& blocks) {
    return "\"libraryfolders\"\n{\n" + blocks + "}\n";
  };
  // `with_game` is the apps entry that marks a library as holding the game; `other_game` is a
  // different entry that marks nothing.
  const std::string with_game = "\t\t\t\"3551340\"\t\t\"1200000000\"\n";
  const std::string other_game = "\t\t\t\"2252570\"\t\t\"90000\"\n";
  const fs::path flatpak = home / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
  const fs::path flatpak_data = home / ".var/app/com.valvesoftware.Steam/data/Steam";
  const fs::path snap = home / "snap/steam/common/.local/share/Steam";
  const fs::path debian = home / ".steam/debian-installation";
  const fs::path card = root / "run/media/deck/SD";
  const fs::path quoted_name = root / "media/My \"Fast\" SSD";
  const fs::path slashed = root / "media/back\\slash";
  const fs::path games = root / "mnt/games";
  // Flatpak's Steam has the sandbox's folder for its home, at the home folder's path.
  const fs::path sandbox = home / ".var/app/com.valvesoftware.Steam";
  // Rewrites a folder inside the sandbox to the path the Flatpak Steam writes for it. For example,
  // `sandbox/.local/share/Steam` becomes `home/.local/share/Steam`, which is the native folder's
  // path.
  const auto as_flatpak_sees = [&](const fs::path& folder) {
    return (home / folder.lexically_relative(sandbox)).string();
  };
  const auto list_in = [&](const fs::path& steam, const std::string& text) {
    write_file(steam / "steamapps/libraryfolders.vdf", text);
  };
  // Creates a directory symlink at `at`, making its parent first, as the Debian and `~/.steam`
  // layouts need.
  const auto link = [](const fs::path& at, const fs::path& to) {
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(to, at);
  };
  struct Layout {
    const char* name;
    std::function<void()> setup;
    // With no `game`, the expected answer is the fallback under `steam()`, and the method must be
    // "fallback".
    std::optional<fs::path> game;  // absent: the fallback road
    std::vector<fs::path> libraries;
    std::vector<std::string> lines;  // checked when given
  };
  const Layout layouts[] = {
      {"Debian: only ~/.steam/root, linking to the debian-installation folder",
       [&] {
         list_in(debian, vdf(vdf_block(debian.string(), with_game)));
         make_game(debian);
         // Only the link exists. The library is reported under the link's path, not the
         // `debian-installation` target.
         link(home / ".steam/root", debian);
       },
       home / ".steam/root",
       {home / ".steam/root"},
       {}},
      {"~/.steam/root and ~/.steam/steam link to the native folder: one list, one library each",
       [&] {
         // The list names `steam()` itself. Because `.steam/root` links there, that entry merges
         // into the `.steam/root` library, giving two libraries, not three.
         list_in(steam(), vdf(vdf_block(steam().string(), other_game) +
                              "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + games.string() + "\"\n\t}\n"));
         make_game(games);
         link(home / ".steam/root", steam());
         link(home / ".steam/steam", steam());
       },
       games,
       {home / ".steam/root", games},
       {"[Path Detection] Found Steam install path: \"{home}/.steam/root\"",
        "[Path Detection] Reading libraryfolders.vdf from: "
        "\"{home}/.steam/root/steamapps/libraryfolders.vdf\"",
        "[Path Detection] Found 2 Steam library/ies",
        "[Path Detection]   Library 1: \"{home}/.steam/root\"",
        "[Path Detection]   Library 2: \"{root}/mnt/games\"",
        "[Path Detection] \u2713 Found FM26 using Steam search: \"{root}/mnt/games/{sub}\""}},
      {"Flatpak holds the game beside an old native Steam with a stale copy",
       [&] {
         list_in(steam(), vdf(vdf_block(steam().string(), other_game)));
         make_game(steam());
         // Flatpak's list names its own folder as `home/.local/share/Steam`, the same path as the
         // native folder. It must still be read as the Flatpak folder, where the marked game is.
         list_in(flatpak, vdf(vdf_block(as_flatpak_sees(flatpak), with_game)));
         make_game(flatpak);
       },
       flatpak,
       {steam(), flatpak},
       {"[Path Detection] Found Steam install path: \"{steam}\"",
        "[Path Detection] Reading libraryfolders.vdf from: "
        "\"{steam}/steamapps/libraryfolders.vdf\"",
        "[Path Detection] Reading libraryfolders.vdf from: \"{home}/.var/app/"
        "com.valvesoftware.Steam/.local/share/Steam/steamapps/libraryfolders.vdf\"",
        "[Path Detection] Found 2 Steam library/ies", "[Path Detection]   Library 1: \"{steam}\"",
        "[Path Detection]   Library 2: \"{home}/.var/app/com.valvesoftware.Steam/.local/share/"
        "Steam\"",
        "[Path Detection] \u2713 Found FM26 using Steam search: \"{home}/.var/app/"
        "com.valvesoftware.Steam/.local/share/Steam/{sub}\""}},
      {"Flatpak's data folder, which the sandbox sees at its real path",
       [&] {
         list_in(flatpak_data, vdf(vdf_block(flatpak_data.string(), with_game)));
         make_game(flatpak_data);
       },
       flatpak_data,
       {flatpak_data},
       {}},
      {"Flatpak alone, its own folder named as the sandbox sees it",
       [&] {
         list_in(flatpak, vdf(vdf_block(as_flatpak_sees(flatpak), with_game)));
         make_game(flatpak);
       },
       flatpak,
       {flatpak},
       {}},
      {"Flatpak's libraries: one in the sandbox's home; a disk and a home folder the sandbox "
       "may reach keep their paths",
       [&] {
         // Paths under the sandbox's home are mapped back into the sandbox. A disk under `root`
         // and a folder in the real home keep their paths.
         list_in(flatpak, vdf(vdf_block(as_flatpak_sees(flatpak), other_game) +
                              vdf_block(games.string(), "") +
                              vdf_block((home / "Games").string(), "") +
                              vdf_block(as_flatpak_sees(sandbox / "SteamLibrary"), with_game)));
         // The game exists in three libraries, but only `sandbox/SteamLibrary` is marked by
         // `with_game`, and that library is expected.
         make_game(games);
         make_game(home / "Games");
         make_game(sandbox / "SteamLibrary");
       },
       sandbox / "SteamLibrary",
       {flatpak, games, home / "Games", sandbox / "SteamLibrary"},
       {}},
      {"each list's own Steam folder is a library: Flatpak's list of before 2021",
       [&] {
         list_in(steam(), vdf(vdf_block(steam().string(), other_game)));
         // `games` is never created in this layout, so the old flat entry adds no library. The
         // Flatpak folder is a library only as its list's own Steam folder.
         list_in(flatpak, "\"LibraryFolders\"\n{\n\t\"1\"\t\t\"" + games.string() + "\"\n}\n");
         make_game(flatpak);
       },
       flatpak,
       {steam(), flatpak},
       {}},
      {"Snap",
       [&] {
         list_in(snap, vdf(vdf_block(snap.string(), with_game)));
         make_game(snap);
       },
       snap,
       {snap},
       {}},
      {"a library whose name holds quotation marks",
       [&] {
         list_in(steam(), vdf(vdf_block(steam().string(), "") + "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
                              root.string() + "/media/My \\\"Fast\\\" SSD\"\n\t}\n"));
         make_game(quoted_name);
       },
       quoted_name,
       {steam(), quoted_name},
       {}},
      {"a library whose name holds a backslash",
       [&] {
         list_in(steam(), vdf("\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + root.string() +
                              "/media/back\\\\slash\"\n\t}\n"));
         make_game(slashed);
       },
       slashed,
       {steam(), slashed},
       {}},
      {"the flat list of before 2021",
       [&] {
         // The old flat format is read here: `games` exists and is expected after `steam()`, while
         // the other numeric-looking keys give no library.
         list_in(steam(),
                 "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1600000000\"\n"
                 "\t\"ContentStatsID\"\t\t\"-4212\"\n\t\"1\"\t\t\"" +
                     games.string() + "\"\n}\n");
         make_game(games);
       },
       games,
       {steam(), games},
       {}},
      {"Steam Deck: a stale copy inside, the live game on the SD card",
       [&] {
         list_in(steam(),
                 vdf(vdf_block(steam().string(), other_game) + "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
                     card.string() + "\"\n\t\t\"apps\"\n\t\t{\n" + with_game + "\t\t}\n\t}\n"));
         // The stale copy in `steam()` comes first in the list, but the card is the marked library
         // and must win.
         make_game(steam());
         make_game(card);
       },
       card,
       {steam(), card},
       {}},
      {"the game in no library: the fallback",
       [&] { list_in(steam(), vdf(vdf_block(steam().string(), with_game))); },
       std::nullopt,
       {steam()},
       {}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // Everything a layout may create lies under `home`, `run`, `media` or `mnt`, so each layout
    // starts clean.
    fs::remove_all(home);
    fs::remove_all(root / "run");
    fs::remove_all(root / "media");
    fs::remove_all(root / "mnt");
    fs::create_directories(home);
    layout.setup();

    std::expected<std::string, Error> result;
    const std::string printed =
        test::capture_stdout([&] { result = get_default_install_directory(); });
    ASSERT_TRUE(result) << result.error().text;
    // A layout without a game expects `steam()` joined with the asset sub-path, which is the
    // fallback.
    EXPECT_EQ(*result, ((layout.game ? *layout.game : steam()) / game_asset_subpath()).string());
    // Log lines are checked only for layouts that list them; the rest check the result and the
    // diagnostics.
    if (!layout.lines.empty()) {
      std::string expected;
      for (const auto& line : layout.lines) expected += expand(line) + "\n";
      EXPECT_EQ(printed, expected);
    }

    const auto debug = get_steam_debug_info();
    std::vector<std::string> libraries;
    for (const auto& library : layout.libraries) libraries.push_back(library.string());
    // The diagnostics' library list must match the merged libraries in order, as plain path
    // strings.
    EXPECT_EQ(debug.libraries_found, libraries);
    EXPECT_EQ(debug.method_used, layout.game ? "steam_search" : "fallback");
  }
}

// A list that cannot be read is passed over while another list gives libraries.
TEST_F(Location, AnUnreadableListDoesNotHideTheOthers) {
  const fs::path flatpak = home / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
  // The native list is invalid UTF-8, so reading it fails.
  write_file(list_file(), "\"path\" \"\xFF\"");
  // The Flatpak list names `steam()`'s path, which is how the Flatpak Steam writes its own folder,
  // so it yields the Flatpak folder as a library.
  write_file(flatpak / "steamapps/libraryfolders.vdf", "\"path\" \"" + steam().string() + "\"");
  make_game(flatpak);
  std::expected<std::string, Error> result;
  const std::string printed =
      test::capture_stdout([&] { result = get_default_install_directory(); });
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, (flatpak / game_asset_subpath()).string());
  // With another list available, the failure ends in "skipping it" instead of "using fallback",
  // and the search goes on.
  EXPECT_NE(printed.find("[Path Detection] Error parsing libraryfolders.vdf: Failed to read "
                         "libraryfolders.vdf: stream did not contain valid UTF-8, skipping it\n"),
            std::string::npos)
      << printed;
}

}  // namespace
}  // namespace torvane::location
