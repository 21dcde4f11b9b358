// SPDX-License-Identifier: MIT
// Installs hosted collections through `torvane invoke install_collection` in a build of the
// program whose hosted table (hosted-install.tsv) leads to a local server on a fixed port.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "tests/unit/helpers.h"
#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"

namespace torvane {
namespace {

namespace fs = std::filesystem;

using test::lines_of;

constexpr int table_port = 38417;
constexpr std::string_view bundle_name = "art-characters-shared-player_assets_all.bundle";

class HostedInstall : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (!server_.bind_to_port("127.0.0.1", table_port)) {
      GTEST_SKIP() << "port " << table_port << " of the test hosted table is in use";
    }
    // The page links to the file host's real download server; the program reaches it through
    // this server as its proxy (see install()), so nothing leaves the machine.
    const std::string direct = "http://download.mediafire.com/k9z8/B.bundle";
    server_.Get("/mediafire.com/file/k9z8/Boots.bundle/file",
                [direct](const httplib::Request&, httplib::Response& response) {
                  response.set_content("<a aria-label=\"Download file\" href=\"" + direct + "\">",
                                       "text/html");
                });
    server_.Get(R"(http://download\.mediafire\.com/k9z8/B\.bundle)",
                [this](const httplib::Request& request, httplib::Response& response) {
                  serve_file(request, response);
                });
    thread_ = std::thread([this] { server_.listen_after_bind(); });

    for (const char* name : {"Hosted Landing", "Hosted Missing"}) {
      write_file(root / "Collections" / name / bundle_name, "the store's own copy");
    }
    game = root / "game";
    write_file(game / bundle_name, "the game's bundle");
    fs::create_directories(root / "tmp");
  }

  void TearDown() override {
    stall_at = 0;
    server_.stop();
    if (thread_.joinable()) thread_.join();
    Sandbox::TearDown();
  }

  // `wrapper` runs the program, given as its last arguments, when it is not empty.
  test::Finished install(const std::string& collection,
                         const std::function<void(pid_t)>& while_running = {},
                         std::vector<std::string> wrapper = {}) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(table_port);
    const std::string args = R"({"collectionName":")" + collection + R"(","installDirectory":")" +
                             game.string() + R"("})";
    std::vector<std::string> command = std::move(wrapper);
    command.insert(command.end(),
                   {TORVANE_HOSTED_INSTALL_BINARY, "invoke", "install_collection", args});
    const std::string program = command.front();
    command.erase(command.begin());
    return test::run_program(program, command,
                             {{"TMPDIR", (root / "tmp").string()},
                              {"http_proxy", proxy},
                              {"https_proxy", proxy},
                              {"no_proxy", "127.0.0.1"}},
                             while_running);
  }

  // The file with a validator and byte ranges, as a file host serves it. While `stall_at`
  // is set, a whole answer stops there and waits.
  void serve_file(const httplib::Request& request, httplib::Response& response) {
    response.set_header("ETag", "\"b1\"");
    response.set_header("Accept-Ranges", "bytes");
    if (!request.ranges.empty()) {
      response.set_content(body, "application/octet-stream");
      return;
    }
    response.set_content_provider(body.size(), "application/octet-stream",
                                  [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    const std::size_t stop = stall_at.load();
                                    if (stop != 0 && offset >= stop) {
                                      stalled = true;
                                      while (stall_at != 0)
                                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                      return false;
                                    }
                                    const std::size_t until = stop != 0 ? stop : body.size();
                                    const std::size_t piece =
                                        std::min<std::size_t>(until - offset, 64 * 1024);
                                    return sink.write(body.data() + offset, piece);
                                  });
  }

  std::vector<fs::path> files_ending(std::string_view suffix) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().string().ends_with(suffix)) found.push_back(entry.path());
    }
    return found;
  }

  const std::string body = std::string(1500000, 'z');
  fs::path game;
  std::atomic<std::size_t> stall_at = 0;
  std::atomic<bool> stalled = false;

 private:
  httplib::Server server_;
  std::thread thread_;
};

TEST_F(HostedInstall, DownloadsInsteadOfCopyingFromTheStore) {
  const test::Finished run = install("Hosted Landing");

  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const auto out = lines_of(run.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(),
            "Downloading bundle from: http://127.0.0.1:38417/mediafire.com/file/"
            "k9z8/Boots.bundle/file");
  EXPECT_EQ(out.back(),
            R"({"success":true,"message":"Successfully downloaded and installed collection: )"
            R"(Hosted Landing","installed_collection":"Hosted Landing"})");
  const auto err = lines_of(run.err);
  ASSERT_GE(err.size(), 2u) << run.err;
  EXPECT_EQ(err.front(), R"(download-progress {"progress":0,"status":"starting","total":1500000})");
  EXPECT_EQ(err.back(),
            R"(download-progress {"downloaded":1500000,"progress":100,"status":"completed",)"
            R"("total":1500000})");
  EXPECT_EQ(read_file(game / bundle_name), body);
  EXPECT_EQ(read_file(game / (std::string(bundle_name) + ".backup")), "the game's bundle");
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

TEST_F(HostedInstall, FailedDownloadKeepsTheGameBundleAfterTheBackup) {
  const test::Finished run = install("Hosted Missing");

  EXPECT_EQ(run.exit_status, 1);
  const auto out = lines_of(run.out);
  ASSERT_EQ(out.size(), 2u) << run.out;
  EXPECT_EQ(out[0], "Downloading bundle from: http://127.0.0.1:38417/missing.bundle");
  EXPECT_EQ(out[1], R"("Download failed with status: 404 Not Found")");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(game / bundle_name), "the game's bundle");
  EXPECT_EQ(read_file(game / (std::string(bundle_name) + ".backup")), "the game's bundle");
}

// Stopping a headless install by signal is stopping it the way Cancel does: it answers,
// leaves the game bundle alone and keeps what it received for the next install.
TEST_F(HostedInstall, ASignalStopsTheInstallLikeCancel) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    stall_at = 700000;
    stalled = false;
    // The signal comes once the program holds part of the file: the server having sent it
    // is not enough on a busy machine.
    const auto holds_part = [&] {
      std::error_code ec;
      for (fs::recursive_directory_iterator entry(home / ".cache", ec), end; !ec && entry != end;
           entry.increment(ec)) {
        if (entry->path().extension() == ".part" && fs::file_size(entry->path(), ec) > 0) {
          return true;
        }
      }
      return false;
    };
    const test::Finished stopped = install("Hosted Landing", [&](pid_t pid) {
      const auto give_up = std::chrono::steady_clock::now() + test::patience;
      while ((!stalled || !holds_part()) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ::kill(pid, signal);
    });
    stall_at = 0;

    EXPECT_EQ(stopped.exit_status, 1) << stopped.out << stopped.err;
    const auto out = lines_of(stopped.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), R"("Download cancelled")");
    EXPECT_EQ(read_file(game / bundle_name), "the game's bundle");
    const auto partials = files_ending(".part");
    ASSERT_EQ(partials.size(), 1u);
    EXPECT_GT(fs::file_size(partials[0]), 0u);
    EXPECT_EQ(files_ending(".part.json").size(), 1u);

    const test::Finished resumed = install("Hosted Landing");
    EXPECT_EQ(resumed.exit_status, 0) << resumed.out << resumed.err;
    EXPECT_EQ(read_file(game / bundle_name), body);
    EXPECT_EQ(files_ending(".part"), std::vector<fs::path>());
    fs::remove_all(home / ".cache");
    fs::remove(game / bundle_name);
    write_file(game / bundle_name, "the game's bundle");
  }
}

// The program is killed (SIGKILL, by strace's fault injection) at the first, second, ...
// rename of a hosted install, until one finishes. The next install answers as usual and
// leaves neither folder holding anything but its own files: no temporary, no partial file,
// no finished download without its record.
TEST_F(HostedInstall, AKillAtAnyRenameLeavesNothingAfterTheNextInstall) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace (Debian package strace)";
  const std::string bundle(bundle_name);
  const std::set<std::string> game_files = {bundle, bundle + ".backup", bundle + ".original",
                                            bundle + ".torvane"};
  const fs::path downloads = home / ".cache" / "torvane" / "downloads";
  for (const std::string call : {"rename", "renameat", "renameat2", "link", "linkat"}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(call + " #" + std::to_string(nth));
      fs::remove_all(home / ".cache");
      fs::remove_all(game);
      write_file(game / bundle_name, "the game's bundle");
      const test::Finished run =
          install("Hosted Landing", {},
                  {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                   "inject=" + call + ":signal=KILL:when=" + std::to_string(nth)});
      const bool killed = run.exit_status == -1;
      if (killed) {
        const test::Finished again = install("Hosted Landing");
        EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
      }
      EXPECT_EQ(read_file(game / bundle_name), body);
      for (const auto& entry : fs::directory_iterator(game)) {
        EXPECT_TRUE(game_files.contains(entry.path().filename().string())) << entry.path();
      }
      std::set<std::string> cached;
      for (const auto& entry : fs::directory_iterator(downloads)) {
        cached.insert(entry.path().extension().string());
      }
      EXPECT_EQ(cached, (std::set<std::string>{".bundle", ".json"}));
      EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 2);
      if (!killed) break;
    }
  }
}

}  // namespace
}  // namespace torvane
