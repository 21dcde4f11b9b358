// SPDX-License-Identifier: MIT
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "build_settings.h"
#include "core/download/download.h"
#include "core/installer/installer.h"
#include "tests/unit/bundle_writer.h"
#include "tests/unit/helpers.h"
#include "tests/unit/local_server.h"
#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"

namespace torvane::shell {
namespace {

using test::NoEvents;
using test::run_torvane;
using test::Sandbox;

// Drops every event. It is used where a command reports progress the test does not check.
class IgnoredEvents final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
};

// Looks the command up and runs it the way the shell's dispatcher would. An unknown name gives the
// same not_found_text error instead of a crash.
Answer call(std::string_view name, std::string_view args, EventSink& events) {
  const Command* command = find_command(name);
  if (command == nullptr) return std::unexpected(not_found_text(name));
  return run_command(*command, Json::parse(args), events);
}

Answer call(std::string_view name, std::string_view args) {
  NoEvents events;
  return call(name, args, events);
}

class ArgumentDecoding : public Sandbox {};

// Each error names the key and the command. The lower-case "installdirectory" counts as missing,
// so keys are matched case-sensitively.
TEST_F(ArgumentDecoding, RefusesMissingAndMistypedArgumentsBeforeRunning) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"save_custom_install_directory", R"({})",
       "invalid args `installDirectory` for command `save_custom_install_directory`: command "
       "save_custom_install_directory missing required key installDirectory"},
      {"save_custom_install_directory", R"({"installdirectory": "/x"})",
       "invalid args `installDirectory` for command `save_custom_install_directory`: command "
       "save_custom_install_directory missing required key installDirectory"},
      {"open_directory", R"({"path": 5})",
       "invalid args `path` for command `open_directory`: type must be string, but is number"},
      {"open_url", R"({"url": null})",
       "invalid args `url` for command `open_url`: type must be string, but is null"},
      {"log_message", R"({"message": ["a"]})",
       "invalid args `message` for command `log_message`: type must be string, but is array"},
      {"save_selected_collection", R"({"collection": 3})",
       "invalid args `collection` for command `save_selected_collection`: type must be string, "
       "but is number"},
      {"save_selected_collection", R"({"collection": {}})",
       "invalid args `collection` for command `save_selected_collection`: type must be string, "
       "but is object"},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args;
    EXPECT_EQ(answer.error(), c.error);
  }
  // Nothing ran: no settings folder was created by the refused saves.
  EXPECT_FALSE(std::filesystem::exists(home / ".config"));
}

// Both a missing key and an explicit null clear the file to empty rather than deleting it. A
// string is stored exactly, surrounding spaces included.
TEST_F(ArgumentDecoding, OptionalCollectionIsNoneWhenMissingOrNull) {
  const auto file = home / ".config/Torvane-Selector/selected_collection.txt";
  for (const char* args : {R"({})", R"({"collection": null})"}) {
    // The file is reset on each pass so the empty read proves this call overwrote it.
    write_file(file, "Previous");
    const Answer answer = call("save_selected_collection", args);
    ASSERT_TRUE(answer) << args << ": " << answer.error().text;
    EXPECT_EQ(*answer, Json(nullptr));
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(read_file(file), "") << args;
  }
  ASSERT_TRUE(call("save_selected_collection", R"({"collection": " Free "})"));
  EXPECT_EQ(read_file(file), " Free ");
}

TEST_F(ArgumentDecoding, ExtraKeysAreIgnored) {
  EXPECT_EQ(call("get_current_version", R"({"unused": true})"), Json(build::version));
  // load_selected_collection takes no key. The stray one is ignored, and null means nothing was
  // saved in this fresh home.
  EXPECT_EQ(call("load_selected_collection", R"({"collection": "x"})"), Json(nullptr));
  // Unlike the selected collection, the install directory is trimmed: " /games/fm " is saved as
  // "/games/fm".
  ASSERT_TRUE(call("save_custom_install_directory",
                   R"({"installDirectory": " /games/fm ", "path": 1, "extra": [1]})"));
  EXPECT_EQ(call("load_custom_install_directory", R"({})"), Json("/games/fm"));
}

// The window's add through the table: staged by one command, then published under a name or
// discarded by its id.
TEST_F(ArgumentDecoding, AStagedAdditionIsPublishedOrDiscardedByItsId) {
  // The staged name is the file name without its extension, "Gold Boots". The bundle, written with
  // the helper's default options, reports StandaloneWindows64.
  const auto file = home / "Gold Boots.bundle";
  test::write_bundle_file(file.string());
  // The first pass publishes under "Gold" and the second discards its stage. Only one folder may
  // be left afterwards.
  for (const bool keep : {true, false}) {
    IgnoredEvents progress;
    const Answer staged = call("stage_collection", Json{{"path", file.string()}}.dump(), progress);
    ASSERT_TRUE(staged) << staged.error().text;
    EXPECT_EQ(staged->at("name"), "Gold Boots");
    EXPECT_EQ(staged->at("preview"), nullptr);
    EXPECT_EQ(staged->at("bundle").at("platform"), "StandaloneWindows64");
    // The id returned by the stage is the only handle the later publish or discard needs.
    const std::string id = staged->at("staged");
    const Answer done =
        keep ? call("publish_staged_collection", Json{{"staged", id}, {"name", "Gold"}}.dump())
             : call("discard_staged_collection", Json{{"staged", id}}.dump());
    ASSERT_TRUE(done) << done.error().text;
  }
  std::vector<std::string> listed;
  for (const auto& entry :
       std::filesystem::directory_iterator(home / ".local/share/torvane/Collections")) {
    listed.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(listed, std::vector<std::string>{"Gold"});
  // Discarding a stage deletes it outright; no Trash folder appears in the home.
  EXPECT_FALSE(std::filesystem::exists(home / ".local/share/Trash"));
}

// Lookup is exact: a case difference or an empty name is not found.
TEST(CommandTable, UnknownAndMiscasedNamesAreNotFound) {
  for (const char* name : {"no_such_command", "Get_Current_Version", ""}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  EXPECT_EQ(not_found_text("no_such_command"), "command no_such_command not found");
}

// `torvane invoke` as scripts see it: the answer is the last line of standard output.
class Invoke : public Sandbox {};

// run_torvane runs the built program. Log lines from a command come before its answer, which is
// JSON on the last line. A command's own error exits with status 1 and prints the message as a
// JSON string, and standard error stays empty in every case.
TEST_F(Invoke, AnswersResultsAndErrorsOnTheLastLine) {
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::string out;
  };
  // With no Steam under the sandbox home, the default path is the Linux Steam location under that
  // home.
  const std::string fallback =
      (home /
       ".local/share/Steam/steamapps/common/Football Manager 26/fm_Data/StreamingAssets/aa/"
       "StandaloneWindows64")
          .string();
  // The version comes back JSON-quoted, just as a string answer is.
  const std::string version_line = "\"" + std::string(build::version) + "\"\n";
  const Case cases[] = {
      {{"invoke", "get_current_version"}, 0, version_line},
      {{"invoke", "get_current_version", "{}"}, 0, version_line},
      {{"invoke", "load_selected_collection"}, 0, "null\n"},
      {{"invoke", "get_steam_debug_info"},
       0,
       R"({"steam_install_path":null,"libraryfolders_path":null,"libraries_found":[],)"
       R"("fm26_found_path":null,"method_used":"fallback"})"
       "\n"},
      {{"invoke", "log_message", R"({"message":"hello \"world\""})"},
       0,
       "[Torvane] hello \"world\"\nnull\n"},
      {{"invoke", "get_default_install_directory"},
       0,
       "[Path Detection] Steam install path not found, using fallback\n\"" + fallback + "\"\n"},
      {{"invoke", "no_such_command"}, 1, "\"command no_such_command not found\"\n"},
      {{"invoke", "open_directory", R"({"path":5})"},
       1,
       "\"invalid args `path` for command `open_directory`: type must be string, but is "
       "number\"\n"},
      // A task command: answered from the runtime's pool.
      {{"invoke", "open_url", R"({"url":"file:///etc/passwd"})"},
       1,
       "\"Error opening URL: only web addresses (http or https) can be opened\"\n"},
      {{"invoke", "add_collection_from_url", R"({"url":"file:///etc/passwd"})"},
       1,
       "\"Only web addresses (http or https) can be added\"\n"},
  };
  for (const auto& c : cases) {
    const auto finished = run_torvane(c.args);
    EXPECT_EQ(finished.exit_status, c.exit_status) << c.args[1] << "\n" << finished.err;
    EXPECT_EQ(finished.out, c.out) << c.args[1];
    EXPECT_EQ(finished.err, "") << c.args[1];
  }
}

// A Linux player's Steam: the native folder, whose library list names a second library
// that holds the game's Windows build.
TEST_F(Invoke, FindsTheGameInASecondLibraryOfLinuxSteam) {
  // The vdf lists the native Steam folder as library "0" and a second folder as "1". Only the
  // second holds the game, so the search must go past the first.
  const auto steam = home / ".local/share/Steam";
  const auto library = root / "games/SteamLibrary";
  const auto game =
      library /
      "steamapps/common/Football Manager 26/fm_Data/StreamingAssets/aa/StandaloneWindows64";
  write_file(steam / "steamapps/libraryfolders.vdf",
             "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() +
                 "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() + "\"\n\t}\n}\n");
  std::filesystem::create_directories(game);

  const auto finished = run_torvane({"invoke", "get_default_install_directory"});
  EXPECT_EQ(finished.exit_status, 0) << finished.err;
  // Every step of the search is logged: the Steam path, the vdf, both libraries, then the match.
  // The found folder is the answer on the last line.
  EXPECT_EQ(finished.out,
            "[Path Detection] Found Steam install path: \"" + steam.string() +
                "\"\n[Path Detection] Reading libraryfolders.vdf from: \"" + steam.string() +
                "/steamapps/libraryfolders.vdf\"\n[Path Detection] Found 2 Steam library/ies\n"
                "[Path Detection]   Library 1: \"" +
                steam.string() + "\"\n[Path Detection]   Library 2: \"" + library.string() +
                "\"\n[Path Detection] \u2713 Found FM26 using Steam search: \"" + game.string() +
                "\"\n\"" + game.string() + "\"\n");
}

TEST_F(Invoke, VersionHelpAndUnknownOptions) {
  // The version banner is "Torvane " followed by the build's version.
  const auto version = run_torvane({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, std::string("Torvane ") + build::version + "\n");

  const auto help = run_torvane({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  // The help is checked only for fragments, so its wording can change without breaking this test.
  for (const char* way : {"\n  torvane  ", "--automation", "invoke NAME [JSON]", "--list"}) {
    EXPECT_NE(help.out.find(way), std::string::npos) << way;
  }
  const auto short_help = run_torvane({"-h"});
  EXPECT_EQ(short_help.exit_status, 0);
  EXPECT_EQ(short_help.out, help.out);

  // An option that answers on its own refuses company rather than ignoring it.
  const std::vector<std::vector<std::string>> crowded = {{"--version", "extra"},
                                                         {"extra", "--version"},
                                                         {"-h", "--automation"},
                                                         {"--help", "--help"},
                                                         {"--list", "--automation"}};
  // Usage errors exit with status 2, write nothing to standard output, and end standard error with
  // the full help text.
  for (const auto& args : crowded) {
    const auto refused = run_torvane(args);
    EXPECT_EQ(refused.exit_status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(refused.out, "") << ::testing::PrintToString(args);
    EXPECT_TRUE(refused.err.ends_with(help.out)) << refused.err;
  }

  // "-v" is not taken as --version, and --automation does not accept a value after "=".
  for (const char* option : {"--bogus", "-v", "--automation=1"}) {
    const auto unknown = run_torvane({option});
    EXPECT_EQ(unknown.exit_status, 2) << option;
    EXPECT_EQ(unknown.out, "") << option;
    EXPECT_EQ(unknown.err, "torvane: unknown option '" + std::string(option) + "'\n" + help.out)
        << option;
  }
}

TEST_F(Invoke, ListsEveryCommandOfTheTableWithWhereItRunsAndItsKeys) {
  const auto listed = run_torvane({"invoke", "--list"});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    rows[name] = {std::istream_iterator<std::string>(words), {}};
  }
  // The map collapses repeated names, so an equal count also shows that no command is listed twice
  // and no stray line appears.
  ASSERT_EQ(rows.size(), command_table().size()) << listed.out;
  for (const Command& command : command_table()) {
    // The second word says where the command runs: "main" or "task".
    std::vector<std::string> expected = {command.runs == Runs::main ? "main" : "task"};
    for (const Param& param : command.params) {
      expected.push_back(param.optional ? "[" + std::string(param.key) + "]"
                                        : std::string(param.key));
    }
    EXPECT_EQ(rows[std::string(command.name)], expected) << command.name;
  }
  // --list takes no arguments; any extra is a usage error with status 2.
  EXPECT_EQ(run_torvane({"invoke", "--list", "{}"}).exit_status, 2);
  // The same list without the word invoke.
  const auto short_form = run_torvane({"--list"});
  EXPECT_EQ(short_form.exit_status, 0) << short_form.err;
  EXPECT_EQ(short_form.out, listed.out);
}

// Each of these exits with status 2 and the usage line: a missing or empty name, arguments that
// are not JSON, JSON that is not an object, and a second argument object.
TEST_F(Invoke, RefusesUnusableCallsWithStatusTwo) {
  const std::vector<std::vector<std::string>> calls = {
      {"invoke"},
      {"invoke", ""},
      {"invoke", "get_current_version", "not json"},
      {"invoke", "get_current_version", "[1]"},
      {"invoke", "get_current_version", "null"},
      {"invoke", "get_current_version", "{}", "{}"},
  };
  for (const auto& args : calls) {
    const auto finished = run_torvane(args);
    EXPECT_EQ(finished.exit_status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(finished.out, "");
    EXPECT_NE(finished.err.find("usage: torvane invoke NAME [ARGS_JSON]"), std::string::npos);
  }
}

}  // namespace
}  // namespace torvane::shell

namespace torvane::shell {
namespace {

// Cancel in the progress overlay stops a download from a web address as it stops an install.
TEST_F(ArgumentDecoding, CancelStopsAnAdditionFromAWebAddress) {
  // The route streams 16 KiB every 5 ms. Reaching 50,000,000 bytes takes about 3,052 chunks,
  // roughly 15 seconds, so in practice only the cancel ends the transfer.
  test::LocalServer server;
  server.routes().Get("/slow.bundle", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
          // Only the stop can end the download.
          if (offset > 50'000'000) {
            server.hold();
            return false;
          }
          const std::string chunk(16384, 'b');
          sink.write(chunk.data(), chunk.size());
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return true;
        });
  });
  server.start();
  const Command* command = find_command("add_collection_from_url");
  ASSERT_NE(command, nullptr);
  // The command runs on another thread so this thread stays free to cancel it.
  auto answer = std::async(std::launch::async, [&] {
    IgnoredEvents events;
    return run_command(*command, Json{{"url", server.url("/slow.bundle")}}, events);
  });
  // Cancelling every 50 ms until the call returns means the test does not depend on when the
  // download starts.
  while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    cancel_running_installs();
  }
  const Answer result = answer.get();
  ASSERT_FALSE(result);
  // A cancelled addition gives the download's own cancelled error, not a generic failure.
  EXPECT_EQ(result.error(), download::cancelled_error());
}

// Adding the game's own bundle as a collection is refused for the game folder the window
// shows (here the one the settings name), whether from a file or a web address.
TEST_F(ArgumentDecoding, TheGamesOwnBundleIsNeverAdded) {
  // Past the download's lower bound on a file's size.
  const std::string own = std::string("UnityFS\0", 8) + std::string(1000000, 'g');
  // The game's bundle sits under its real file name in a folder that is then saved as the custom
  // install directory, so that folder is the game folder the check uses.
  const std::filesystem::path game = root / "game";
  write_file(game / "art-characters-shared-player_assets_all.bundle", own);
  ASSERT_TRUE(
      call("save_custom_install_directory", Json{{"installDirectory", game.string()}}.dump()));
  // The same bytes under another name are still refused, so the match does not go by file name.
  const std::filesystem::path copy = root / "Backup.bundle";
  write_file(copy, own);
  test::LocalServer server;
  server.routes().Get("/Backup.bundle", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(own, "application/octet-stream");
  });
  server.start();
  const auto refused = std::unexpected(std::string(installer::games_own_bundle_text));

  // Only the command's answer, .first, is kept; what the command printed is discarded.
  const auto run = [](std::string_view name, const Json& args) {
    IgnoredEvents events;
    return test::with_stdout([&] { return run_command(*find_command(name), args, events); }).first;
  };
  EXPECT_EQ(run("import_collection", Json{{"path", copy.string()}}), refused);
  EXPECT_EQ(run("stage_collection", Json{{"path", copy.string()}}), refused);
  const Answer from_address =
      run("add_collection_from_url", Json{{"url", server.url("/Backup.bundle")}});
  EXPECT_EQ(from_address, refused)
      << (from_address ? from_address->dump() : from_address.error().text);
  // The refused download was not published under its file's name either.
  EXPECT_FALSE(std::filesystem::exists(home / ".local/share/torvane/Collections/Backup"));
}

}  // namespace
}  // namespace torvane::shell
