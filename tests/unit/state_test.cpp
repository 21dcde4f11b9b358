// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

#include "core/installer/installer.h"
#include "core/state/build_id.h"
#include "core/state/change.h"
#include "core/state/record.h"
#include "core/state/state_file.h"
#include "core/state/status.h"
#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"

namespace torvane::state {
namespace {
namespace fs = std::filesystem;
using catalogue::bundle_file_name;
using installer::backup_file_name;
using test::NoEvents;

using Content = std::optional<std::string>;

// The two builds' bundles differ in length, so even a size check tells them apart; test
// collections hold only their names, such as "Alpha".
constexpr const char* game_100 = "game build 100";
constexpr const char* game_200 = "game build 200, longer";

// A Steam library at root/library whose game folder starts with the game's own bundle of
// build 100; the store in the working folder holds Alpha and Beta and no Restore folder, so
// Restore Original can only give back what Torvane kept. Bundles hold their origin as text.
class State : public test::Sandbox {
 protected:
  // fresh_world needs root and home from Sandbox::SetUp, so it runs after it.
  void SetUp() override {
    Sandbox::SetUp();
    fresh_world();
  }

  // Rebuilds everything a world can change: the library and its moved copy, the working folder
  // with the store, and home with any settings and records; steamapps and game are reset because
  // move steps reassign them.
  void fresh_world() {
    for (const char* folder : {"library", "moved", "work"}) fs::remove_all(root / folder);
    fs::remove_all(home);
    fs::create_directories(home);
    steamapps = root / "library" / "steamapps";
    game = steamapps / "common" / "Football Manager 26" / "StandaloneOSX";
    store = root / "work" / "Collections";
    // Each collection bundle holds its own name, so content(bundle()) names the collection in
    // place.
    for (const char* name : {"Alpha", "Beta"}) write_file(store / name / bundle_file_name, name);
    // The store is then found as Collections in the working folder.
    fs::current_path(root / "work");
    set_build("100");
    write_file(bundle(), game_100);
  }

  void set_build(const std::string& build) {
    // Only the buildid value varies; it is spliced between the quotes of an otherwise fixed
    // manifest.
    write_file(steamapps / game_manifest_name,
               "\"AppState\"\n{\n\t\"appid\"\t\t\"3551340\"\n\t\"buildid\"\t\t\"" + build +
                   "\"\n\t\"TargetBuildID\"\t\t\"0\"\n}\n");
  }

  // What Steam does on an update or a file check: a new file with the game's content.
  void steam_puts_back(const std::string& content) {
    // Removing before writing makes the bundle a new file rather than the old one rewritten; the
    // "writes over A in place" world shows the other way.
    fs::remove(bundle());
    write_file(bundle(), content);
  }

  // Answers the success message or the error text, so a step's answer compares as one string
  // either way.
  std::string install(const std::string& name) {
    NoEvents events;
    const auto result = installer::install_collection(name, game, events);
    return result ? result->message : result.error().text;
  }
  std::string remove() { return answer(installer::remove_installed_collection(game)); }
  std::string restore() { return answer(installer::restore_original(game)); }

  static std::string answer(const std::expected<std::string, Error>& outcome) {
    return outcome ? *outcome : outcome.error().text;
  }

  fs::path bundle() const { return game / bundle_file_name; }
  // Derived from bundle(), so it follows game when a move step repoints it.
  fs::path kept() const { return kept_original_of(bundle()); }
  fs::path backup() const { return game / backup_file_name; }

  // The status in short: its state, then the collection and why it was replaced, if any.
  std::string status() const {
    const auto status = installer::get_install_status(game);
    std::string text = status.state;
    if (status.collection) text += " " + *status.collection;
    if (status.replaced_by) text += " " + *status.replaced_by;
    return text;
  }

  // A missing file, a folder or any other non-regular entry reads as nullopt, the same as absence
  // in After.
  static Content content(const fs::path& file) {
    if (!fs::is_regular_file(file)) return std::nullopt;
    return read_file(file);
  }

  fs::path steamapps, game, store;
};

// Expected contents of the game's bundle, the backup and the kept original after a step (nullopt
// for no regular file), with the expected status() text.
struct After {
  Content bundle, backup, original;
  std::string status;
};

struct Step {
  std::string what;
  std::function<std::string()> act;
  std::string answer;  // empty: not checked
  After after;
};

// A named scenario: prepare runs after fresh_world, then the steps in order.
struct World {
  std::string name;
  std::function<void()> prepare;
  std::vector<Step> steps;
  // The game's own bundle at the end, which Restore Original must give back.
  std::string own_at_end = game_100;
};

const std::string installed_a = "Successfully installed collection: Alpha";
const std::string installed_b = "Successfully installed collection: Beta";
const std::string restored = "Successfully restored original bundle";
const std::string removed = "Successfully removed installed bundle";
const std::string no_collection(installer::no_collection_text);
const std::string already_in_place(installer::games_bundle_in_place_text);

// Every world checks the three files and the status after every step; in every world the
// game's own bundle is somewhere all along, and Restore Original gives it back at the end.
TEST_F(State, EveryWorldKeepsTheGamesOwnBundle) {
  const auto install_a = [&] { return install("Alpha"); };
  const auto install_b = [&] { return install("Beta"); };
  const auto do_remove = [&] { return remove(); };
  const auto do_restore = [&] { return restore(); };
  const auto update_to_200 = [&] {
    set_build("200");
    steam_puts_back(game_200);
    return std::string();
  };
  const auto status_only = [] { return std::string(); };
  // Builds a step that deletes whatever stands at the state file's name (remove_all takes a folder
  // too) and lets how plant the replacement.
  const auto damage = [&](std::function<void(const fs::path&)> how) {
    return [this, how] {
      const fs::path file = state_file_of(bundle());
      fs::remove_all(file);
      how(file);
      return std::string();
    };
  };
  const auto write_state = [&](std::string text) {
    return damage([text](const fs::path& file) { write_file(file, text); });
  };
  // The player adds a copy of a file as a collection.
  const auto add_copy_of = [&](std::string bytes) {
    // The copy is refused with games_own_bundle_text when its bytes are the game's own bundle,
    // whether in place or kept; a collection's bytes are accepted.
    return [this, bytes] {
      const fs::path copy = root / "work" / "Copy.bundle";
      write_file(copy, bytes);
      const auto refused = installer::refuse_games_own_bundle(game, copy);
      return refused ? std::string("accepted") : refused.error().text;
    };
  };
  const std::string own_refused(installer::games_own_bundle_text);
  // 100000 opening brackets for the "nested 100000 deep" damage below.
  std::string deep(100000, '[');
  // Walking "A then B": installing A leaves Alpha in place and build 100's bundle as backup and
  // kept original; B moves Alpha into the backup; the first remove puts Alpha back, the second
  // deletes the bundle (status none), a third finds nothing, and the kept original stays
  // throughout.
  const World worlds[] = {
      {"fresh game",
       [] {},
       {{"status", status_only, "", {game_100, {}, {}, "game"}},
        {"remove", do_remove, no_collection, {game_100, {}, {}, "game"}}}},
      {"A",
       [] {},
       {{"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
        {"remove", do_remove, restored, {game_100, {}, game_100, "game"}},
        {"remove again", do_remove, no_collection, {game_100, {}, game_100, "game"}}}},
      {"A then B",
       [] {},
       {{"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
        {"install B", install_b, installed_b, {"Beta", "Alpha", game_100, "collection Beta"}},
        {"remove", do_remove, restored, {"Alpha", {}, game_100, "collection Alpha"}},
        {"remove again", do_remove, removed, {{}, {}, game_100, "none"}},
        {"remove a third time",
         do_remove,
         "No bundle file found to remove",
         {{}, {}, game_100, "none"}}}},
      {"a game update replaces A (a new file)",
       [] {},
       {{"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
        {"update", update_to_200, "", {game_200, game_100, game_100, "replaced Alpha update"}},
        {"remove",
         do_remove,
         no_collection,
         {game_200, game_100, game_100, "replaced Alpha update"}},
        {"restore", do_restore, already_in_place, {game_200, game_100, game_100, "game"}},
        {"install B", install_b, installed_b, {"Beta", game_200, game_200, "collection Beta"}}},
       game_200},
      {"a game update writes over A in place",
       [] {},
       {{"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
        {"update",
         [&] {
           // Writing over the bundle in place is still seen as an update, since the bytes changed
           // and the build went to 200.
           set_build("200");
           write_file(bundle(), game_200);
           return std::string();
         },
         "",
         {game_200, game_100, game_100, "replaced Alpha update"}},
        {"remove",
         do_remove,
         no_collection,
         {game_200, game_100, game_100, "replaced Alpha update"}}},
       game_200},
      {"a game update leaves A untouched",
       [] {},
       {{"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
        {"update",
         [&] {
           // Only the manifest changes; Alpha keeps its status, and a restore still puts build
           // 100's kept original back.
           set_build("200");
           return std::string();
         },
         "",
         {"Alpha", game_100, game_100, "collection Alpha"}},
        {"restore", do_restore, restored, {game_100, "Alpha", game_100, "game"}}}},
      {"Steam's file check after A",
       [] {},
       {{"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
        {"file check",
         [&] {
           // The same build's bytes put back as a new file read as replaced by file_check rather
           // than update, since the build did not change.
           steam_puts_back(game_100);
           return std::string();
         },
         "",
         {game_100, game_100, game_100, "replaced Alpha file_check"}},
        {"remove",
         do_remove,
         no_collection,
         {game_100, game_100, game_100, "replaced Alpha file_check"}},
        {"restore", do_restore, already_in_place, {game_100, game_100, game_100, "game"}}}},
      {"remove after restore",
       [] {},
       {{"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
        {"restore", do_restore, restored, {game_100, "Alpha", game_100, "game"}},
        {"remove", do_remove, no_collection, {game_100, "Alpha", game_100, "game"}}}},
      {"upgrade from the previous version's files",
       [&] {
         // The previous version's layout: a collection in place and the game's bundle in the
         // backup, with no state file and no kept original; status still names Alpha.
         write_file(bundle(), "Alpha");
         write_file(backup(), game_100);
       },
       {{"status", status_only, "", {"Alpha", game_100, {}, "collection Alpha"}},
        {"install B", install_b, installed_b, {"Beta", "Alpha", game_100, "collection Beta"}},
        {"install A", install_a, installed_a, {"Alpha", "Beta", game_100, "collection Alpha"}}}},
      {"the previous version's record names a collection in place",
       [&] {
         write_file(bundle(), "Alpha");
         write_file(backup(), game_100);
         struct stat info {};
         ::stat(bundle().c_str(), &info);
         // The record describes the bundle now in place: size 5 is the length of "Alpha", with its
         // mtime in nanoseconds and its inode, so the record matches that file.
         const Json file{{"size", 5},
                         {"mtime_ns", info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec},
                         {"inode", info.st_ino},
                         {"hash", nullptr}};
         Json record;
         record[game.string()] = {
             {"bundle", {{"collection", "Alpha"}, {"source", "hosted"}, {"file", file}}},
             {"game_build", "100"},
             {"backup", nullptr},
             {"original", nullptr}};
         // The record lies in the settings folder under home, keyed by the game folder's path, not
         // in the game folder.
         write_file(home / ".config" / "Torvane-Selector" / record_file_name, record.dump());
       },
       {{"remove", do_remove, restored, {game_100, {}, {}, "game"}},
        {"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}}}},
      {"a moved library",
       [] {},
       {{"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
        {"move",
         [&] {
           // A rename moves the same files, so the state written before still describes them at
           // the new path.
           fs::rename(root / "library", root / "moved");
           steamapps = root / "moved" / "steamapps";
           game = steamapps / "common" / "Football Manager 26" / "StandaloneOSX";
           return std::string();
         },
         "",
         {"Alpha", game_100, game_100, "collection Alpha"}},
        {"install B", install_b, installed_b, {"Beta", "Alpha", game_100, "collection Beta"}},
        {"remove", do_remove, restored, {"Alpha", {}, game_100, "collection Alpha"}}}},
      {"the game's own bundle added as a collection",
       [] {},
       {{"add the untouched game's bundle",
         add_copy_of(game_100),
         own_refused,
         {game_100, {}, {}, "game"}},
        {"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
        {"add the kept original",
         add_copy_of(game_100),
         own_refused,
         {"Alpha", game_100, game_100, "collection Alpha"}},
        {"add a collection's bytes",
         add_copy_of("Alpha"),
         "accepted",
         {"Alpha", game_100, game_100, "collection Alpha"}},
        {"update", update_to_200, "", {game_200, game_100, game_100, "replaced Alpha update"}},
        {"add the new build's bundle",
         add_copy_of(game_200),
         own_refused,
         {game_200, game_100, game_100, "replaced Alpha update"}}},
       game_200},
      {"the game's own bundle added as a collection before that was refused",
       [] {},
       {{"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
        {"remove", do_remove, restored, {game_100, {}, game_100, "game"}},
        {"add",
         [&] {
           // A collection whose bundle has the game's own bytes, added directly without the
           // refusal check.
           write_file(store / "My Original" / bundle_file_name, game_100);
           return std::string();
         },
         "",
         {game_100, {}, game_100, "game"}},
        {"file check",
         [&] {
           // A later file check must not make the game's own bundle look like that collection:
           // status stays game.
           steam_puts_back(game_100);
           return std::string();
         },
         "",
         {game_100, {}, game_100, "game"}},
        {"remove", do_remove, no_collection, {game_100, {}, game_100, "game"}},
        {"install B", install_b, installed_b, {"Beta", game_100, game_100, "collection Beta"}},
        {"remove", do_remove, restored, {game_100, {}, game_100, "game"}}}},
      {"a settings folder that cannot be created",
       [&] { write_file(home / ".config", "a file"); },
       {{"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
        {"install B", install_b, installed_b, {"Beta", "Alpha", game_100, "collection Beta"}}}},
  };
  // Copied into a vector so the generated worlds below can be appended.
  std::vector<World> all(std::begin(worlds), std::end(worlds));
  // The kept original's build becomes unknown, then the game updates (Steam writes build
  // 200's bundle over the collection): Restore never puts build 100's bundle over it, and
  // build 200's bundle stays somewhere through Remove and the next install.
  const auto copy_library_elsewhere = [&] {
    // Copying, unlike renaming, makes new files, so the identities in the state no longer match
    // and the kept original's build becomes unknown.
    fs::copy(root / "library", root / "moved", fs::copy_options::recursive);
    fs::remove_all(root / "library");
    steamapps = root / "moved" / "steamapps";
    game = steamapps / "common" / "Football Manager 26" / "StandaloneOSX";
    return std::string();
  };
  struct UnknownBuild {
    std::string way;
    std::function<void()> prepare;
    std::vector<Step> steps;
    std::string status_after_update;
  };
  // Puts the shared install-A step before one step; that step's expected After is alpha_installed.
  const auto install_a_first = [&](Step then) {
    return std::vector<Step>{
        {"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
        std::move(then)};
  };
  const After alpha_installed{"Alpha", game_100, game_100, "collection Alpha"};
  const UnknownBuild unknown_builds[] = {
      {"the previous version's files",
       [&] {
         write_file(bundle(), "Alpha");
         write_file(backup(), game_100);
       },
       {{"install B", install_b, installed_b, {"Beta", "Alpha", game_100, "collection Beta"}}},
       "replaced Beta update"},
      {"a deleted state file", [] {},
       install_a_first({"delete", damage([](const fs::path&) {}), "", alpha_installed}), "game"},
      {"a truncated state file", [] {},
       install_a_first({"truncate", write_state("{\"version\":1,\"bun"), "", alpha_installed}),
       "game"},
      {"a library copied to another drive (new inodes)", [] {},
       install_a_first({"move", copy_library_elsewhere, "", alpha_installed}),
       "replaced Alpha update"},
  };
  // Each way gets the same tail: update to 200, restore (already in place; the kept original
  // becomes build 200's bundle), remove (nothing to remove), install A (build 200 backed up and
  // kept), remove (build 200 back in place).
  for (const auto& [way, prepare, steps, status_after_update] : unknown_builds) {
    World world{"an original of unknown build after " + way, prepare, steps, game_200};
    // Taken from the way's last expected backup before the tail is appended; no tail step before
    // install A changes the backup.
    const Content backup_then = world.steps.back().after.backup;
    world.steps.push_back(
        {"update", update_to_200, "", {game_200, backup_then, game_100, status_after_update}});
    world.steps.push_back(
        {"restore", do_restore, already_in_place, {game_200, backup_then, game_200, "game"}});
    world.steps.push_back(
        {"remove", do_remove, no_collection, {game_200, backup_then, game_200, "game"}});
    world.steps.push_back(
        {"install A", install_a, installed_a, {"Alpha", game_200, game_200, "collection Alpha"}});
    world.steps.push_back({"remove", do_remove, restored, {game_200, {}, game_200, "game"}});
    all.push_back(std::move(world));
  }
  // Each kind of damaged state file, found after A: the folder is looked at afresh.
  const std::pair<std::string, std::function<std::string()>> damages[] = {
      {"truncated", write_state("{\"version\":1,\"bundle\":{\"coll")},
      {"empty", write_state("")},
      {"garbage", write_state("\x01\xff not json")},
      {"a FIFO", damage([](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); })},
      {"a folder", damage([](const fs::path& f) { fs::create_directories(f / "inside"); })},
      {"from a future version", write_state(R"({"version":2,"bundle":null,"backup":null,)"
                                            R"("original":null})")},
      {"nested 100000 deep", write_state(deep)},
      {"too large", write_state(std::string(1 << 20, ' ') + "{}")},
      {"a collection entry without a name",
       write_state(R"({"version":1,"bundle":{"collection":null,"source":"store","file":)"
                   R"({"size":5,"mtime_ns":0,"inode":0}},"backup":null,"original":null})")}};
  // All damage worlds share one step list; only the damage step differs.
  for (const auto& [kind, how] : damages) {
    all.push_back(
        {"a state file " + kind,
         [] {},
         {{"install A", install_a, installed_a, {"Alpha", game_100, game_100, "collection Alpha"}},
          {"damage", how, "", {"Alpha", game_100, game_100, "collection Alpha"}},
          {"install B", install_b, installed_b, {"Beta", "Alpha", game_100, "collection Beta"}},
          {"remove", do_remove, restored, {"Alpha", {}, game_100, "collection Alpha"}},
          {"remove again", do_remove, removed, {{}, {}, game_100, "none"}}}});
  }

  // Each world starts fresh, so state, settings and moved paths left by the previous world are
  // gone.
  for (const auto& world : all) {
    SCOPED_TRACE(world.name);
    fresh_world();
    world.prepare();
    // Where prepare left Alpha in place, the game's own bundle is taken as build 100's; otherwise
    // it is whatever bundle prepare left.
    const std::string own_at_start = content(bundle()) == "Alpha" ? game_100 : *content(bundle());
    bool newest_seen = false;
    for (const auto& step : world.steps) {
      SCOPED_TRACE(step.what);
      // Steps that set no answer return an empty string, which is not compared.
      const std::string answer = step.act();
      if (!step.answer.empty()) {
        EXPECT_EQ(answer, step.answer);
      }
      EXPECT_EQ(content(bundle()), step.after.bundle);
      EXPECT_EQ(content(backup()), step.after.backup);
      EXPECT_EQ(content(kept()), step.after.original);
      EXPECT_EQ(status(), step.after.status);
      const std::vector<Content> files = {content(bundle()), content(backup()), content(kept())};
      // The invariant after every step: the starting or the final own bundle lies in at least one
      // of the three places.
      EXPECT_TRUE(std::ranges::count(files, Content(own_at_start)) +
                      std::ranges::count(files, Content(world.own_at_end)) >
                  0)
          << "the game's own bundle is nowhere";
      // Once the game's newest bundle has come, it is never lost again.
      newest_seen = newest_seen || std::ranges::count(files, Content(world.own_at_end)) > 0;
      EXPECT_TRUE(!newest_seen || std::ranges::count(files, Content(world.own_at_end)) > 0)
          << "the newest build's bundle is nowhere";
    }
    // Only the damage worlds, known by their name prefix, must leave the damaged state set aside.
    if (world.name.starts_with("a state file ")) {
      EXPECT_TRUE(fs::exists(state_file_of(bundle()).string() + ".damaged"));
    }
    // Restore Original gives the game's own bundle back (or finds it in place already).
    const std::string answer = restore();
    EXPECT_EQ(content(bundle()), world.own_at_end) << answer;
  }
}

// Whatever stands at the damaged state's name is never followed or emptied: a link there is
// replaced, a folder of the player's kept whole, and the damaged state is still kept.
TEST_F(State, ADamagedStateGoesAsideWithoutFollowingWhatStandsThere) {
  const fs::path outside = root / "outside";
  write_file(outside / "keep", "kept");
  // The name a damaged state is moved to; each case plants something there first.
  const fs::path aside = state_file_of(bundle()).string() + ".damaged";
  const struct {
    const char* what;
    std::function<void()> plant;
    fs::path holds_damage;
  } cases[] = {
      {"a link to a folder", [&] { fs::create_directory_symlink(outside, aside); }, aside},
      {"a folder with content", [&] { write_file(aside / "mine", "mine"); }, aside.string() + ".2"},
  };
  // Per case: install A, plant, replace the state with unreadable text, then install B must work;
  // a link's target keeps its file, and the damaged text lands at aside when a link stood there
  // and at aside.2 when a folder with content did.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_world();
    ASSERT_EQ(install("Alpha"), installed_a);
    c.plant();
    write_file(state_file_of(bundle()), "garbage");
    EXPECT_EQ(install("Beta"), installed_b);
    EXPECT_EQ(read_file(outside / "keep"), "kept");
    EXPECT_EQ(content(c.holds_damage), "garbage");
  }
  // Checked after the loop because the last case's folder remains there, its file not emptied.
  EXPECT_EQ(read_file(aside / "mine"), "mine");
}

struct KillScenario {
  std::string name;
  bool after_installing_a;
  std::string command, collection;
};

// Derives from State to reuse its world and from WithParamInterface to take one KillScenario per
// instance.
class KilledCommand : public State, public ::testing::WithParamInterface<KillScenario> {};

// The program is killed (SIGKILL, by strace's fault injection) at the first, second, ...
// call of each system call that writes, links, renames, flushes or deletes, until a run
// finishes. After every kill the game's own bundle is somewhere, the command run again works
// and leaves the folder holding nothing but Torvane's own files, and Restore Original gives
// the game's bundle back.
TEST_P(KilledCommand, AKillAtAnyWriteLosesNothing) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace (Debian package strace)";
  const std::string calls[] = {"write",  "copy_file_range", "fsync",     "link",   "linkat",
                               "rename", "renameat",        "renameat2", "unlink", "unlinkat"};
  const KillScenario& scenario = GetParam();
  // The only names allowed in the game folder afterwards, besides the write probe.
  const std::set<std::string> own_names = {
      std::string(bundle_file_name), std::string(backup_file_name),
      kept_original_of(bundle_file_name).string(), state_file_of(bundle_file_name).string()};
  for (const auto& call : calls) {
    // Run n is killed at the nth call of one system call, so each run stops one call later; the
    // first run that finishes ends the loop; an install making three write calls is killed at 1, 2
    // and 3 and completes at 4.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(call + " #" + std::to_string(nth));
      fresh_world();
      if (scenario.after_installing_a) install("Alpha");
      Json args{{"installDirectory", game.string()}};
      if (!scenario.collection.empty()) args["collectionName"] = scenario.collection;
      // -f follows child processes, -qq and -o /dev/null silence the trace, trace= limits it to
      // the one call, and inject sends SIGKILL at that call's nth occurrence.
      const auto run = test::run_program(
          "/usr/bin/strace", {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                              "inject=" + call + ":signal=KILL:when=" + std::to_string(nth),
                              TORVANE_BINARY, "invoke", scenario.command, args.dump()});
      // Finished reports -1 for any end other than a normal exit, here the injected kill.
      const bool killed = run.exit_status == -1;

      const std::vector<Content> files = {content(bundle()), content(backup()), content(kept())};
      // Checked straight after the kill, before any recovery: build 100's bundle must already lie
      // in one of the three places.
      EXPECT_GT(std::ranges::count(files, Content(game_100)), 0) << "the game's bundle is lost";
      if (killed) {
        // The same command run again without the tracer must exit 0 from whatever the kill left;
        // its stdout is shown on failure.
        const auto again = test::run_torvane({"invoke", scenario.command, args.dump()});
        EXPECT_EQ(again.exit_status, 0) << again.out;
      }
      // The next command, under the folder's lock, swept whatever temporary the kill left.
      for (const auto& entry : fs::directory_iterator(game)) {
        const std::string name = entry.path().filename().string();
        // Any other name, such as a leftover temporary, fails with that name.
        EXPECT_TRUE(own_names.contains(name) || name == installer::write_probe_name) << name;
      }
      // Restore answers restored or already in place depending on where the command stopped, and
      // either way leaves build 100's bundle.
      const std::string restore_answer = restore();
      EXPECT_TRUE(restore_answer == restored || restore_answer == already_in_place)
          << restore_answer;
      EXPECT_EQ(content(bundle()), game_100);
      // A run that finished means the count passed the last such call, so the next system call is
      // tried.
      if (!killed) break;
    }
  }
}

// The lambda turns each scenario's name into the instance name, for example
// EveryCommand/KilledCommand.AKillAtAnyWriteLosesNothing/RemoveA.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, KilledCommand,
    ::testing::Values(KillScenario{"InstallOverTheGamesOwn", false, "install_collection", "Alpha"},
                      KillScenario{"InstallBOverA", true, "install_collection", "Beta"},
                      KillScenario{"RemoveA", true, "remove_installed_collection", ""},
                      KillScenario{"RestoreAfterA", true, "restore_original", ""}),
    [](const auto& scenario) { return scenario.param.name; });

TEST_F(State, TheEarlierRecordSeedsAFolderOnceAndIsNeverWritten) {
  const fs::path record = home / ".config" / "Torvane-Selector" / record_file_name;
  Json table;
  table[game.string()] = {
      {"bundle", nullptr}, {"game_build", "100"}, {"backup", nullptr}, {"original", nullptr}};
  write_file(record, table.dump());
  // The raw text is kept so the check after the install compares bytes, not parsed JSON.
  const std::string before = read_file(record);

  EXPECT_EQ(install("Alpha"), "Successfully installed collection: Alpha");
  EXPECT_EQ(read_file(record), before);
  // The install wrote the folder's own state, which names Alpha.
  const auto state = read_folder_state(bundle());
  ASSERT_TRUE(state.state) << state.damage;
  EXPECT_EQ(state.state->bundle->collection, "Alpha");

  // Once the folder has its own state, the earlier record is not looked at again.
  write_file(record, "{\"" + game.string() + "\": 5}");
  // The record now holds a number where an object was, yet the status still comes from the
  // folder's state.
  EXPECT_EQ(status(), "collection Alpha");
}

// The state a command wrote reads back as it was, whatever the text it holds.
TEST_F(State, TheStateFileReadsBackWhatWasWritten) {
  FolderState written;
  // The name holds quotes, a backslash and non-ASCII letters so escaping is exercised; -5 puts a
  // negative number into an identity.
  written.bundle = BundleEntry{"Name \"quoted\" \\ ünïcode", Source::hosted, "42",
                               FileIdentity{1, -5, 3, 4, "00ff"}};
  written.backup =
      BundleEntry{std::nullopt, Source::game, std::nullopt, FileIdentity{9, 8, 7, 6, std::nullopt}};
  written.original =
      KeptOriginal{"41", FileIdentity{5, 6, 7, 8, "ab"}, FileIdentity{1, 2, 3, 4, std::nullopt}};
  written.game_build = "42";
  written.hashes = {FileIdentity{10, 11, 12, 13, "cd"}};
  ASSERT_TRUE(write_folder_state(bundle(), written));

  const auto read = read_folder_state(bundle());

  ASSERT_TRUE(read.state) << read.damage;
  // Compared through state_text, so every field counts, not only those named here.
  EXPECT_EQ(state_text(*read.state), state_text(written));
  // known_hash matches an identity given without a hash: equal first four fields find "cd", while
  // the second field changed from 11 to 12 finds none.
  EXPECT_EQ(read.state->known_hash(FileIdentity{10, 11, 12, 13, std::nullopt}), "cd");
  EXPECT_EQ(read.state->known_hash(FileIdentity{10, 12, 12, 13, std::nullopt}), std::nullopt);
}

TEST_F(State, NestingIsMeasuredOutsideStrings) {
  const std::pair<std::string, bool> cases[] = {
      {"[[[]]]", true},
      {"[[[[]]]]", false},
      {R"(["[[[[[[", "\"[[[["])", true},
      {R"({"a":{"b":[1]}})", true},
      {"]]]][[[", true},
  };
  for (const auto& [text, within] : cases) {
    SCOPED_TRACE(text);
    // With a limit of 3, three levels pass and four fail; brackets inside strings, also after an
    // escaped quote, are not counted; the object case reaches three, and "]]]][[[" reaches only
    // three.
    EXPECT_EQ(nesting_within(text, 3), within);
  }
}

// Past one read chunk, so that a difference in the second one must still be seen.
TEST_F(State, FilesAreComparedByTheirBytes) {
  // 1 MiB plus 5 bytes, so the last byte lies past the first MiB; random bytes make an accidental
  // match of chunks unlikely.
  const std::string big = test::random_bytes((1 << 20) + 5);
  std::string last_differs = big;
  last_differs.back() ^= 1;
  const struct {
    const char* name;
    std::string a, b;
    bool same;
  } cases[] = {
      {"equal past a chunk", big, big, true},
      {"the last byte differs", big, last_differs, false},
      {"the first byte differs", "xbc", "abc", false},
      {"one is longer", big, big + "!", false},
      {"both empty", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(root / "a", c.a);
    write_file(root / "b", c.b);
    // A one-byte change at either end or one extra byte makes the files differ; two empty files
    // are the same.
    EXPECT_EQ(same_bytes(root / "a", root / "b"), c.same);
  }
  // A missing file, and below a folder, never compare as the same.
  EXPECT_FALSE(same_bytes(root / "a", root / "missing"));
  fs::create_directories(root / "folder");
  EXPECT_FALSE(same_bytes(root / "folder", root / "a"));
}

TEST_F(State, BuildsAreNewerOnlyWhenKnownAndGrowing) {
  struct Case {
    std::optional<std::string> later, earlier;
    bool newer;
  };
  // Newer only when both builds are known and the later is greater: "1000" over "999" and "0100"
  // over "99" follow numeric order, not text order, and "beta-2" counts as newer than "100".
  const Case cases[] = {
      {"200", "100", true},         {"100", "200", false},   {"1000", "999", true},
      {"0100", "99", true},         {"100", "100", false},   {std::nullopt, "100", false},
      {"100", std::nullopt, false}, {"beta-2", "100", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer_build(c.later, c.earlier), c.newer)
        << c.later.value_or("none") << " over " << c.earlier.value_or("none");
  }
}

TEST_F(State, TheOriginalIsKeptOncePerBuildAndNeverByALink) {
  install("Alpha");
  // Different inodes mean the kept original is a file of its own, not a second hard link to the
  // backup.
  const ino_t first = inode_of(kept());
  EXPECT_NE(first, inode_of(backup())) << "a copy, not a second name of the game's bundle";

  // A file check puts the same build's bundle back: the copy of this build stays as it is.
  steam_puts_back(game_100);
  // After a file check the same build's bundle is in place, and the kept original of build 100
  // must keep its inode rather than be copied again.
  install("Beta");
  EXPECT_EQ(inode_of(kept()), first);

  // Whatever the installs in between, a collection never becomes the kept original.
  install("Alpha");
  // Installing Alpha over Beta puts Beta into the backup, but the kept original still holds build
  // 100's bytes.
  EXPECT_EQ(content(kept()), game_100);

  // Without a state, the kept original's build is unknown: the game's own bundle in place,
  // which Steam put there for the build the game runs, takes its place.
  fs::remove(state_file_of(bundle()));
  // With the state removed and build 300 in place, the next install keeps build 300's bundle as
  // both backup and kept original.
  set_build("300");
  steam_puts_back("game build 300");
  install("Beta");
  EXPECT_EQ(content(kept()), "game build 300");
  EXPECT_EQ(content(backup()), "game build 300");
}

TEST_F(State, RestoreOriginalWithoutARestoreFolderUsesTheKeptOriginalOfThisBuild) {
  struct Case {
    std::string name;
    std::function<void()> steps;
    std::string answer;
    std::string bundle_after;
  };
  // Restore puts the kept original back when its build matches or neither build is known, finds
  // the bundle in place when the game moved on, and refuses with "Restore collection not found",
  // leaving the bundle, when the kept original holds a collection's bytes or nothing is kept over
  // a collection.
  const Case cases[] = {
      {"kept original of this build", [&] { install("Alpha"); }, restored, game_100},
      {"no build on either side",
       [&] {
         fs::remove(steamapps / game_manifest_name);
         install("Alpha");
       },
       restored, game_100},
      {"the game moved on to a newer build and replaced the collection",
       [&] {
         install("Alpha");
         set_build("200");
         steam_puts_back(game_200);
       },
       already_in_place, game_200},
      {"the kept original was damaged",
       [&] {
         install("Alpha");
         write_file(kept(), "Beta");
       },
       "Restore collection not found", "Alpha"},
      {"nothing kept, the game's own bundle in place", [] {}, already_in_place, game_100},
      {"nothing kept, a collection in place", [&] { write_file(bundle(), "Alpha"); },
       "Restore collection not found", "Alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_world();
    // Each case gets a fresh world, so earlier installs leave nothing behind.
    c.steps();

    EXPECT_EQ(restore(), c.answer);
    EXPECT_EQ(read_file(bundle()), c.bundle_after);
  }
}

TEST_F(State, AnInstallStopsWhenTheGamesOwnBundleCouldBeKeptNowhere) {
  // A folder at a file's name refuses the rename that would put the file there.
  write_file(backup() / "blocker", "");
  // The blockers are files inside folders at the backup's and kept original's names, so a rename
  // onto either name fails with error 21.
  write_file(kept() / "blocker", "");

  EXPECT_EQ(install("Alpha"),
            "Could not back up the game's bundle: Is a directory (os error 21). "
            "Nothing was changed.");
  // The refused install leaves the game's bundle in place.
  EXPECT_EQ(read_file(bundle()), game_100);

  // With the original kept, the backup alone failing only warns, as it always did.
  fs::remove_all(kept());
  // With only the backup blocked, the install succeeds and keeps the original.
  EXPECT_EQ(install("Alpha"), "Successfully installed collection: Alpha");
  EXPECT_EQ(read_file(bundle()), "Alpha");
  EXPECT_EQ(content(kept()), game_100);

  // A collection in place is no loss: Beta replaces Alpha without a backup.
  EXPECT_EQ(install("Beta"), "Successfully installed collection: Beta");
  EXPECT_EQ(read_file(bundle()), "Beta");
}

// With the game's own bundle only in the backup (and the original lost), an install over a
// collection keeps that backup rather than refreshing it.
TEST_F(State, TheBackupThatIsTheOnlyCopyOfTheGamesBundleStays) {
  write_file(bundle(), "Alpha");
  write_file(backup(), game_100);
  // The kept original's name is blocked, so build 100's bundle exists only as the backup.
  write_file(kept() / "blocker", "");

  EXPECT_EQ(install("Beta"), "Successfully installed collection: Beta");

  // Beta's install did not replace that backup with Alpha, and remove then restores build 100.
  EXPECT_EQ(read_file(backup()), game_100);
  EXPECT_EQ(remove(), restored);
  EXPECT_EQ(read_file(bundle()), game_100);
}

TEST_F(State, RemovalRefusesABackupThatIsNotWhatTheStateSays) {
  struct Case {
    std::string name;
    std::function<void()> damage;
    bool refused;
  };
  // The state records the backup's identity: each case that changes its bytes is refused, a new
  // file with the same bytes is accepted, and without a state the backup is restored as found,
  // even empty.
  const Case cases[] = {
      {"emptied", [&] { write_file(backup(), ""); }, true},
      {"truncated", [&] { write_file(backup(), "game"); }, true},
      {"same size, other content", [&] { write_file(backup(), "game build 999"); }, true},
      {"same content, new file",
       [&] {
         fs::remove(backup());
         write_file(backup(), game_100);
       },
       false},
      {"state lost: the backup is trusted as before",
       [&] {
         write_file(backup(), "");
         fs::remove(state_file_of(bundle()));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_world();
    install("Alpha");
    c.damage();
    // Read after the damage, so a restored bundle must equal what the backup held then.
    const std::string backup_before = read_file(backup());

    const std::string answer = remove();

    if (c.refused) {
      EXPECT_EQ(answer, "The backup is damaged; use Restore Original instead");
      EXPECT_EQ(read_file(bundle()), "Alpha");
      EXPECT_EQ(read_file(backup()), backup_before);
    } else {
      EXPECT_EQ(answer, restored);
      EXPECT_EQ(read_file(bundle()), backup_before);
    }
  }
}

// An older build's bundle never goes back over the game: after an update that left the
// collection untouched and a state that says the backup is build 100's, the kept original of
// the new build (or nothing) takes its place.
TEST_F(State, AnOlderBuildsBackupIsNeverPutBack) {
  install("Alpha");
  // The state is rewritten to say the backup is build 50, older than the manifest's 100, with no
  // kept original on record or on disk.
  FolderState state = *read_folder_state(bundle()).state;
  state.backup->build = "50";
  state.original.reset();
  ASSERT_TRUE(write_folder_state(bundle(), state));
  fs::remove(kept());

  // remove deletes Alpha without putting the older backup back, which stays as it was; a second
  // remove finds no bundle.
  EXPECT_EQ(remove(), removed);

  EXPECT_FALSE(fs::exists(bundle()));
  EXPECT_EQ(content(backup()), game_100);
  EXPECT_EQ(remove(), "No bundle file found to remove");
}

// The status reads no bundle while nothing changed, even where a collection has the size
// of the bundle in place; the banner key follows the file in place.
TEST_F(State, TheStatusNamesTheBundleInPlace) {
  // Gamma's bundle has the same length as game_100, so a size match alone would name Gamma.
  write_file(store / "Gamma" / bundle_file_name, "game build 1xx");  // the size of game_100
  install("Alpha");
  steam_puts_back(game_100);
  const auto first = installer::get_install_status(game);
  // The same bytes put back twice make two new files, and bundle_key differs between them, so it
  // follows the file rather than its content.
  steam_puts_back(game_100);
  const auto second = installer::get_install_status(game);

  EXPECT_EQ(first.state, "replaced");
  EXPECT_EQ(first.replaced_by, "file_check");
  EXPECT_NE(first.bundle_key, second.bundle_key);
  // The JSON form of the status carries the recorded build and whether an original is kept.
  EXPECT_EQ(
      Json(first).dump().find(R"("recordedBuild":"100","originalKept":true)") != std::string::npos,
      true);
}

TEST_F(State, TheBuildIdIsReadLikeSteamsLibraryList) {
  struct Case {
    std::string name;
    std::optional<std::string> manifest;
    std::optional<std::string> build;
  };
  // Only the exact lowercase key counts, wherever it is nested; the first occurrence wins, and an
  // empty or non-UTF-8 value means unknown.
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
    // The manifest is removed each round so "no manifest" and the other cases start without one.
    fs::remove(steamapps / game_manifest_name);
    if (c.manifest) write_file(steamapps / game_manifest_name, *c.manifest);
    EXPECT_EQ(game_build_id(game), c.build);
  }
  // A folder with no library around it has no manifest, so no build.
  EXPECT_EQ(game_build_id(root / "elsewhere"), std::nullopt) << "a folder in no Steam library";
}

// Two processes with different settings folders install into one game folder at the same
// moment: they take turns, and the second one's backup is the first one's collection.
TEST_F(State, TwoProcessesWithDifferentSettingsFoldersTakeTurns) {
  // Six rounds give the two processes several chances to interleave differently.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    fresh_world();
    const auto install_in_process = [&](const std::string& collection, const std::string& config) {
      const Json args{{"collectionName", collection}, {"installDirectory", game.string()}};
      // Separate XDG_CONFIG_HOME values keep the two processes from sharing settings, so only the
      // game folder is shared.
      return test::run_torvane({"invoke", "install_collection", args.dump()},
                               {{"XDG_CONFIG_HOME", (root / config).string()}});
    };
    test::Finished first, second;
    // Each thread starts one process and waits for it, so both processes run at the same time.
    std::thread a([&] { first = install_in_process("Alpha", "config-a"); });
    std::thread b([&] { second = install_in_process("Beta", "config-b"); });
    a.join();
    b.join();

    EXPECT_EQ(first.exit_status, 0);
    EXPECT_EQ(second.exit_status, 0);
    const Content in_place = content(bundle());
    ASSERT_TRUE(in_place == "Alpha" || in_place == "Beta");
    // Whichever ran second found the other's collection in place and backed it up.
    EXPECT_EQ(content(backup()), in_place == "Alpha" ? "Beta" : "Alpha");
    // Only the first install saw the game's bundle, so the kept original is still build 100's.
    EXPECT_EQ(content(kept()), game_100);
    EXPECT_EQ(status(), "collection " + *in_place);
  }
}

// Two game folders changed at the same moment each end with their own state.
TEST_F(State, TwoGameFoldersAtOnceKeepTheirOwnState) {
  const fs::path other = root / "library2" / "game";
  // other has no library around it, so its build is unknown.
  write_file(other / bundle_file_name, "other game");
  for (int round = 0; round < 8; ++round) {
    std::string first, second;
    // Both threads act in this process; round 7 is odd, so the last install into game is Alpha.
    std::thread a([&] { first = install(round % 2 ? "Alpha" : "Beta"); });
    std::thread b([&] {
      NoEvents events;
      const auto result = installer::install_collection("Alpha", other, events);
      second = result ? "ok" : result.error().text;
    });
    a.join();
    b.join();
    EXPECT_EQ(second, "ok");
  }
  EXPECT_EQ(status(), "collection Alpha");
  EXPECT_EQ(installer::get_install_status(other).state, "collection");
  // After eight installs of Alpha, the first remove puts the backup back and the second removes
  // the bundle; the kept original stays other game's bundle.
  EXPECT_EQ(installer::remove_installed_collection(other), restored);
  EXPECT_EQ(installer::remove_installed_collection(other), removed);
  EXPECT_EQ(content(kept_original_of(other / bundle_file_name)), "other game");
}

}  // namespace
}  // namespace torvane::state
