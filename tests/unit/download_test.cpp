// SPDX-License-Identifier: MIT
#include "core/download/download.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include "core/support/stop.h"
#include <string>
#include <thread>
#include <vector>

#include "core/download/partial_file.h"
#include "core/download/progress.h"
#include "core/download/sha256.h"
#include "core/support/stop.h"
#include "tests/unit/helpers.h"
#include "tests/unit/local_server.h"
#include "tests/unit/process.h"
#include "tests/unit/mounted.h"
#include "tests/unit/sandbox.h"

namespace torvane::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LocalServer;

// Collects every progress payload in the order the download emits it, so tests can inspect them
// after download_bundle returns; any event under another name fails the running test at once.
class RecordedEvents final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    EXPECT_EQ(event, "download-progress");
    payloads.push_back(payload);
  }
  std::vector<Json> payloads;
};

// The error as the user reads it.
template <typename T>
std::expected<void, std::string> as_text(const std::expected<T, Error>& result) {
  // Success becomes an empty expected value. A failure keeps only the error's text and drops its
  // kind, so tests can compare against std::unexpected(some string) directly.
  if (result) return {};
  return std::unexpected(result.error().text);
}

// A server on 127.0.0.1 that writes whatever raw answer `answer` makes of the request's
// path, byte for byte: heads no HTTP library would send. Each connection gets one answer.
class RawServer {
 public:
  using Answer = std::function<std::string(const std::string& path)>;

  // The members are initialised in declaration order: listener_ before port_. bind_loopback
  // therefore receives the socket already made, and listen runs before the thread starts
  // accepting. Reordering the two fields would bind a descriptor that is not yet set.
  RawServer()
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        port_(test::bind_loopback(listener_)) {
    ::listen(listener_, 16);
    // The thread uses this object, so it must be joined before the members go away; the destructor
    // does that through close().
    thread_ = std::thread([this] { serve(); });
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  // Joins the serving thread even when a test never calls close() itself.
  ~RawServer() { close(); }

  // Stops listening: connecting is refused from now on.
  void close() {
    // A second call, such as the destructor after an explicit close(), finds -1 and returns
    // without joining twice.
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown above makes the blocked accept4 fail, which ends serve(). Joining before
    // ::close guarantees the thread never touches a descriptor that has already been released and
    // possibly reused.
    thread_.join();
    ::close(listener_);
    listener_ = -1;
  }

  // answer_ is read on the serving thread once per connection, hence the lock. A new answer
  // applies from the next connection on.
  void set_answer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  // Handles one connection at a time: it reads the request head, takes the path from the request
  // line, builds the reply with answer_, sends it, and then closes the connection. Any request
  // body is ignored, and no connection is kept alive.
  void serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // accept4 only fails here once close() has shut the listener down, so returning is how the
      // loop ends.
      if (connection < 0) return;
      std::string request;
      char buffer[4096];
      // Reads until the blank line that ends the head. If the peer closes or an error occurs
      // first, the path is parsed from whatever bytes did arrive.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      // For "GET /bundle HTTP/1.1", start is 4, the next space is at 11, and substr(4, 7) gives
      // "/bundle".
      const auto start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        // answer_ runs while the mutex is held, so an answer must not call set_answer, and
        // set_answer must have been called before the first request arrives.
        reply = answer_(path);
      }
      // Loops because send may take only part of the reply. MSG_NOSIGNAL turns a peer that hung up
      // into an error return instead of SIGPIPE; after an error the rest is dropped. An empty
      // reply sends nothing, so the connection simply closes.
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t n =
            ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(connection);
    }
  }

  int listener_;
  int port_ = 0;
  std::mutex mutex_;
  Answer answer_;
  std::thread thread_;
};

// Everything a fixture download() reports: the error text, each line printed to stdout, the
// progress events, and the error kind.
struct Outcome {
  std::expected<void, std::string> result;
  std::vector<std::string> lines;
  std::vector<Json> events;
  // What the callers act on: a cancel, a server never reached, a body cut short.
  ErrorKind kind = ErrorKind::other;
};

// Repeats the 23 letters 'a' to 'w': byte 0 is 'a', byte 22 is 'w' and byte 23 is 'a' again. The
// content is deterministic, so checksums and equality checks are stable, and the reversed string
// differs from the original.
std::string bundle_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

// Lowers this process's soft file-size limit while it lives; writes beyond it fail with
// EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // Saves the old limit and handler before changing anything, so the destructor can restore both.
  // SIGXFSZ is ignored before the soft limit is lowered, which makes an oversized write return
  // EFBIG rather than end the process. The hard limit is left as it was.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    signal_before_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lowered{bytes, before_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Restores the limit first: once it is lifted, no write can raise SIGXFSZ, so putting the
  // default handler back afterwards cannot kill a thread that is still writing.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, signal_before_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*signal_before_)(int) = SIG_DFL;
};

// The content every test expects the game bundle to keep, byte for byte, when an install fails.
const std::string game_bundle_content = "the bundle the game shipped with";
// The exact refusal for a body one byte short of the minimum.
const std::string too_small_text =
    "Downloaded file is too small (999999 bytes, expected at least 1000000 bytes). This might be "
    "an error page. Please check the download URL.";

// Each test gets a fresh sandbox root, a cache folder under it, a game bundle holding
// game_bundle_content, and a local server whose routes it registers before start().
class DownloadBundle : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    cache_folder = root / "cache" / "downloads";
    options.cache_folder = cache_folder;
    // Keeps the retries of the interrupted-transfer tests quick.
    options.retry_delay = 10ms;
    game_bundle = root / "game" / "art-characters-shared-player_assets_all.bundle";
    write_file(game_bundle, game_bundle_content);
    // libcurl resolves localhost and its subdomains to the loopback address itself, so a
    // landing page can link to the download host by its real name without any DNS.
    options.host.domain = "localhost";
  }

  // Captures stdout while download_bundle runs. The Source carries the address and an empty
  // checksum; tests that need a checksum call download_bundle themselves. The stop token defaults
  // to one that never fires.
  Outcome download(std::string_view address, StopToken stop = {}) {
    RecordedEvents events;
    auto [result, out] = test::with_stdout([&] {
      return download_bundle(events, Source{std::string(address), {}}, game_bundle, options, stop);
    });
    // kind is meaningful only on failure; a success reports ErrorKind::other.
    return {as_text(result), test::lines_of(out), std::move(events.payloads),
            result ? ErrorKind::other : result.error().kind};
  }

  // Serves `pieces` pieces of `piece_size` bytes at `path` with no length declared.
  void serve_without_length(const std::string& path, std::size_t piece_size, int pieces) {
    // Uses a chunked provider, so the response has no Content-Length. For example, 100000 bytes
    // times 11 pieces gives 1100000 bytes with a total of 0.
    server.routes().Get(path, [piece_size, pieces](const httplib::Request&,
                                                   httplib::Response& response) {
      response.set_chunked_content_provider(
          "application/octet-stream",
          [piece = bundle_bytes(piece_size), pieces, sent = 0](std::size_t,
                                                               httplib::DataSink& sink) mutable {
            // Calls 0 to pieces-1 each write one piece, and call number `pieces` ends the body.
            // The counter lives in the mutable lambda, so each request starts again at 0.
            if (sent++ == pieces) {
              sink.done();
            } else {
              sink.write(piece.data(), piece.size());
            }
            return true;
          });
    });
  }

  // The partial files in the cache: one stays only while a download can be resumed.
  std::vector<std::string> partial_files() const {
    // Only names ending in ".part" are counted, so a ".part.json" record is not included. A
    // missing folder gives an empty list.
    std::vector<std::string> names;
    if (!fs::exists(cache_folder)) return names;
    for (const auto& entry : fs::directory_iterator(cache_folder)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".part")) names.push_back(name);
    }
    return names;
  }

  // Addresses on the file host and on its download host.
  std::string on_host(std::string_view path) const {
    // Both hosts are names under options.host.domain and reach the same loopback server and port;
    // only the host name tells them apart.
    return "http://localhost:" + std::to_string(server.port()) + std::string(path);
  }
  std::string on_download_host(std::string_view path) const {
    return "http://download.localhost:" + std::to_string(server.port()) + std::string(path);
  }

  // httplib derives Content-Length from the body, so these routes always declare their length.
  void serve(const std::string& path, std::string body, std::string type) {
    server.routes().Get(path, [body = std::move(body), type = std::move(type)](
                                  const httplib::Request&, httplib::Response& response) {
      response.set_content(body, type.c_str());
    });
  }

  // Sends the first 1000 of 2000000 bytes and then nothing more, for as long as the test runs;
  // with a strong validator and ranges when `resumable`.
  void serve_stalling(const std::string& path, bool resumable) {
    // Counts requests so a test can check whether a retry was made. A resumable answer carries a
    // strong ETag and advertises byte ranges.
    server.routes().Get(path, [this, resumable](const httplib::Request&,
                                                httplib::Response& response) {
      ++stalling_requests;
      if (resumable) {
        response.set_header("ETag", "\"s1\"");
        response.set_header("Accept-Ranges", "bytes");
      }
      response.set_content_provider(
          2000000, "application/octet-stream",
          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The first provider call sends 1000 bytes. The next call blocks in hold() and then
            // returns false, so the connection ends with 1998000 of the declared 2000000 bytes
            // never sent.
            if (offset == 0) return sink.write(std::string(1000, 'x').data(), 1000);
            server.hold();
            return false;
          });
    });
  }

  // Atomic because the server thread increments it while the test thread reads it.
  std::atomic<int> stalling_requests = 0;
  LocalServer server;
  fs::path cache_folder;
  fs::path game_bundle;
  Options options;
};

// Each "downloading" event comes after a chunk that changed the whole percentage or
// brought the count to a multiple of 100000, and carries the truncated percentage.
void expect_downloading_events_follow_the_rule(const std::vector<Json>& events,
                                               std::uint64_t total) {
  // Skips the first event ("starting") and the last ("completed"); every event between must be
  // "downloading". The percentage is recomputed the way it is reported: truncated, and 0 when no
  // total is known. For example, 617283 of 1234567 is 49.9999 %, which gives 49.
  int last_sent = 0;
  std::uint64_t last_count = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const Json& event = events[i];
    ASSERT_EQ(event["status"], "downloading") << event.dump();
    const std::uint64_t count = event["downloaded"];
    const int percentage =
        total == 0 ? 0 : static_cast<int>(static_cast<double>(count) / total * 100.0);
    EXPECT_EQ(event["progress"], percentage) << event.dump();
    EXPECT_EQ(event["total"], total);
    EXPECT_GT(count, last_count);
    // An event is justified either by a round count or by a new whole percentage; an event with
    // neither is an extra report.
    EXPECT_TRUE(count % 100000 == 0 || percentage != last_sent) << event.dump();
    last_sent = percentage;
    last_count = count;
  }
}

// 1234567 bytes, above the one-million minimum and not a multiple of any chunk size. The printed
// size uses decimal megabytes: 1234567 / 1000000 = 1.234567, shown as 1.23 MB.
TEST_F(DownloadBundle, DirectFileWithDeclaredLength) {
  const std::string body = bundle_bytes(1234567);
  serve("/bundle.bin", body, "application/octet-stream");
  server.start();

  const Outcome run = download(server.url("/bundle.bin"));

  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(read_file(game_bundle), body);
  EXPECT_EQ(partial_files(), std::vector<std::string>());
  EXPECT_EQ(run.lines, std::vector<std::string>{"Downloaded file size: 1234567 bytes (1.23 MB)"});

  // At least a starting event, one downloading event and a completed event.
  ASSERT_GE(run.events.size(), 3u);
  EXPECT_EQ(run.events.front().dump(), R"({"progress":0,"status":"starting","total":1234567})");
  EXPECT_EQ(run.events.back().dump(),
            R"({"downloaded":1234567,"progress":100,"status":"completed","total":1234567})");
  expect_downloading_events_follow_the_rule(run.events, 1234567);
  // The last chunk always brings the count to 100 %, a new percentage, so the final downloading
  // event carries the full size.
  EXPECT_EQ(run.events[run.events.size() - 2]["downloaded"], 1234567);
}

// With no declared length, every event has total 0 and progress 0 until "completed" reports 100.
// Each 100000-byte piece ends on a multiple of 100000, so all eleven pieces produce an event.
TEST_F(DownloadBundle, DirectFileWithoutDeclaredLength) {
  serve_without_length("/chunked", 100000, 11);
  server.start();

  const Outcome run = download(server.url("/chunked"));

  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(fs::file_size(game_bundle), 1100000u);
  std::vector<std::string> events;
  for (Json event : run.events) {
    if (event["status"] == "downloading") {
      EXPECT_TRUE(event["secondsLeft"].is_null()) << event.dump();
      // Speed depends on timing, so it is removed before the exact string comparison. secondsLeft
      // is checked to be null first, since no total means no estimate.
      event.erase("bytesPerSecond");
      event.erase("secondsLeft");
    }
    events.push_back(event.dump());
  }
  std::vector<std::string> expected = {R"({"progress":0,"status":"starting","total":0})"};
  for (int step = 1; step <= 11; ++step) {
    expected.push_back(R"({"downloaded":)" + std::to_string(step * 100000) +
                       R"(,"progress":0,"status":"downloading","total":0})");
  }
  expected.push_back(R"({"downloaded":1100000,"progress":100,"status":"completed","total":0})");
  EXPECT_EQ(events, expected);
}

// Pieces that never end on a round count still tell the count, every megabyte, when there
// is no total to give a percentage of.
TEST_F(DownloadBundle, ABodyWithoutALengthIsToldByTheMegabyte) {
  // 70001 shares no factor with 100000 (it is odd and not divisible by 5), so no count is round.
  // 14 pieces make 980014 and 15 make 1050015; 28 make 1960028 and 29 make 2030029; all 40 make
  // 2800040. Only the first and second million are crossed.
  serve_without_length("/uneven", 70001, 40);
  server.start();

  const Outcome run = download(server.url("/uneven"));

  ASSERT_TRUE(run.result) << run.result.error();
  std::set<std::uint64_t> megabytes_told;
  for (const Json& event : run.events) {
    if (event["status"] == "downloading") {
      megabytes_told.insert(event["downloaded"].get<std::uint64_t>() / 1000000);
    }
  }
  EXPECT_EQ(megabytes_told, (std::set<std::uint64_t>{1, 2}));
}

// A body without a length may not fill the disk: it stops where the free space, less the
// margin every download keeps, ends, and leaves nothing behind.
TEST_F(DownloadBundle, ABodyWithoutALengthStopsWhereTheFreeSpaceDoes) {
  // A 4 MiB filesystem (4194304 bytes) cannot hold the 3000000 bytes served below once the kept
  // margin is subtracted, so the download must stop on its own.
  const fs::path small = root / "small";
  // The skip reports the error number returned when the mount is refused.
  if (const auto refused = test::mount_tmpfs(small, "4m")) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(*refused);
  }
  // Held for the whole test; the cache folder points inside the small filesystem.
  const test::Mounted mounted(small);
  options.cache_folder = small / "downloads";
  serve_without_length("/endless", 100000, 30);
  server.start();

  const Outcome run = download(server.url("/endless"));

  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().starts_with("Not enough free space: more than "))
      << run.result.error();
  EXPECT_EQ(read_file(game_bundle), game_bundle_content);
  // Both the partial file and any record are gone.
  EXPECT_TRUE(fs::is_empty(small / "downloads"));
}

// The minimum is inclusive: 999999 bytes are refused and exactly 1000000 are accepted.
TEST_F(DownloadBundle, MinimumSizeIsOneMillionBytes) {
  serve("/999999", bundle_bytes(999999), "application/octet-stream");
  serve("/1000000", bundle_bytes(1000000), "application/octet-stream");
  server.start();

  const Outcome small = download(server.url("/999999"));
  EXPECT_EQ(small.result, std::unexpected(too_small_text));
  EXPECT_EQ(read_file(game_bundle), game_bundle_content);
  EXPECT_EQ(partial_files(), std::vector<std::string>());
  // The size check comes after the body has streamed: events were emitted, but none of them says
  // "completed".
  EXPECT_NE(small.events.back()["status"], "completed");

  const Outcome enough = download(server.url("/1000000"));
  ASSERT_TRUE(enough.result) << enough.result.error();
  EXPECT_EQ(fs::file_size(game_bundle), 1000000u);
}

// A landing page whose download button leads to `target`.
std::string landing_page(const std::string& target) {
  // The download anchor is identified by its aria-label; the link text with a size in it is the
  // kind of page a file host shows.
  return "<html><a class=\"input popsok\" aria-label=\"Download file\" href=\"" + target +
         "\">Download (1.2MB)</a></html>";
}

TEST_F(DownloadBundle, LandingPageResolvedToTheFile) {
  const std::string body = bundle_bytes(1200000);
  const std::string direct = on_download_host("/k9/Boots.bundle");
  // The page sits on the file host and links to the download host, both served by the one server.
  serve("/file/k9/Boots.bundle/file", landing_page(direct), "text/html");
  serve("/k9/Boots.bundle", body, "application/octet-stream");
  server.start();

  const std::string address = on_host("/file/k9/Boots.bundle/file");
  const Outcome run = download(address);

  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(read_file(game_bundle), body);
  // The printed page length is the byte count of the exact page served, so it is computed from the
  // same function.
  const std::vector<std::string> lines = {
      "MediaFire HTML page detected, extracting direct download URL...",
      "[MediaFire] Extracting download URL from HTML (length: " +
          std::to_string(landing_page(direct).size()) + " chars)",
      "[MediaFire] Found URL via aria-label method: " + direct,
      "Extracted MediaFire direct download URL: " + direct,
      "Downloaded file size: 1200000 bytes (1.20 MB)",
  };
  EXPECT_EQ(run.lines, lines);
  EXPECT_EQ(run.events.front().dump(), R"({"progress":0,"status":"starting","total":1200000})");
}

// A 301 from /moved to /choice/0, then a 300 to /file. Only the 300's hop is printed, so the first
// line names /file and the 301 leaves no line.
TEST_F(DownloadBundle, FollowsRedirectsTheClientHandsBack) {
  const std::string body = bundle_bytes(1000000);
  serve("/file", body, "application/octet-stream");
  // /choice/N answers 300 with a Location one step nearer to /file.
  server.routes().Get(
      R"(/choice/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
        // matches[1] is the captured digit group, the number of hops still left before /file.
        const int left = std::stoi(request.matches[1]);
        response.status = 300;
        response.set_header(
            "Location", server.url(left == 0 ? "/file" : "/choice/" + std::to_string(left - 1)));
      });
  server.routes().Get("/moved", [this](const httplib::Request&, httplib::Response& response) {
    response.status = 301;
    response.set_header("Location", server.url("/choice/0"));
  });
  server.start();

  const Outcome run = download(server.url("/moved"));
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(read_file(game_bundle), body);
  EXPECT_EQ(run.lines.front(), "Following redirect to: " + server.url("/file"));

  // Ten hops lead from /choice/10 to /choice/0, whose 300 is then the answer.
  const Outcome too_far = download(server.url("/choice/10"));
  EXPECT_EQ(too_far.result,
            std::unexpected(std::string("Download failed with status: 300 Multiple Choices")));
  // One line per hop followed: exactly ten, after which the 300 is returned as the failure.
  EXPECT_EQ(too_far.lines.size(), 10u);
  EXPECT_EQ(too_far.lines.back(), "Following redirect to: " + server.url("/choice/0"));
}

TEST_F(DownloadBundle, FailuresLeaveTheGameBundleAlone) {
  // Nothing listens on this port, so connecting is refused before any HTTP exchange.
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::unused_port());
  server.routes().Get("/choices", [](const httplib::Request&, httplib::Response& response) {
    response.status = 300;
  });
  server.routes().Get("/see-other", [](const httplib::Request&, httplib::Response& response) {
    response.status = 303;
  });
  server.routes().Get("/relative", [](const httplib::Request&, httplib::Response& response) {
    response.status = 300;
    response.set_header("Location", "/file");
  });
  serve("/page", "<html>hello</html>", "text/html; charset=utf-8");
  serve("/capitals", std::string(500, 'x'), "TEXT/HTML");
  serve("/999999", bundle_bytes(999999), "application/octet-stream");
  serve("/landing/nothing", "<html>no link here</html>", "text/html");
  serve("/landing/again", landing_page(on_download_host("/page")), "text/html");
  serve("/landing/elsewhere", landing_page(server.url("/localhost/file")), "text/html");
  serve("/landing/empty", "", "text/html");
  // One byte over the 16 MiB cap on landing pages.
  serve("/landing/huge", std::string(16 * 1024 * 1024 + 1, ' '), "text/html");
  serve("/page", "<html>expired</html>", "text/html");
  serve("/landing/gone", landing_page(on_download_host("/gone")), "text/html");
  // The link names the download host on a port with no listener.
  serve("/landing/refused",
        landing_page("http://download.localhost:" + std::to_string(test::unused_port()) + "/x"),
        "text/html");
  serve("/empty", "", "application/octet-stream");
  server.routes().Get("/no-content", [](const httplib::Request&, httplib::Response& response) {
    response.status = 204;
  });
  // A chunked body that ends at once: zero bytes, but with no length declared.
  server.routes().Get("/empty-chunked", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [](std::size_t, httplib::DataSink& sink) {
                                            sink.done();
                                            return true;
                                          });
  });
  std::string asked_encoding;
  // Captured by reference and written on the server thread; it is read only after every download
  // below has returned. The body is not actually compressed, so the download must refuse it rather
  // than decode it.
  server.routes().Get("/gzip", [&](const httplib::Request& request, httplib::Response& response) {
    asked_encoding = request.get_header_value("Accept-Encoding");
    response.set_header("Content-Encoding", "gzip");
    response.set_content(bundle_bytes(1200000), "application/octet-stream");
  });
  // Declares 5000 bytes, sends 6, then ends the connection, leaving the page cut short.
  server.routes().Get("/landing/cut", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(5000, "text/html",
                                  [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write("<html>", 6);
                                    return false;
                                  });
  });
  server.start();

  const std::string empty_text =
      "Downloaded file is too small (0 bytes, expected at least 1000000 bytes). This might be an "
      "error page. Please check the download URL.";
  const std::string no_link_text =
      "Failed to extract MediaFire download URL: Could not find MediaFire direct download URL in "
      "HTML. Please ensure the URL is a direct download link.";
  struct Case {
    std::string address;
    std::string error;  // the whole text, or its start when it ends with ": "
    bool events;        // whether the body was streamed
  };
  // The empty address fails before any request is made.
  const Case cases[] = {
      {"", "Error downloading bundle: ", false},
      {refused + "/bundle", "Error downloading bundle: ", false},
      {server.url("/missing"), "Download failed with status: 404 Not Found", false},
      {server.url("/choices"), "Download failed with status: 300 Multiple Choices", false},
      {server.url("/see-other"), "Download failed with status: 303 See Other", false},
      {server.url("/relative"), "Error following redirect: ", false},
      {server.url("/page"),
       "Download URL returned HTML instead of file. Please check the URL is a direct download "
       "link.",
       false},
      {server.url("/capitals"),
       "Downloaded file is too small (500 bytes, expected at least 1000000 bytes). This might be "
       "an error page. Please check the download URL.",
       true},
      {server.url("/999999"), too_small_text, true},
      {server.url("/empty"), empty_text, true},
      {server.url("/no-content"), empty_text, true},
      {server.url("/empty-chunked"), empty_text, true},
      {on_host("/landing/nothing"), no_link_text, false},
      {on_host("/landing/elsewhere"), no_link_text, false},
      {on_host("/landing/empty"), no_link_text, false},
      {on_host("/landing/huge"), "Error reading HTML response: Page too large (over 16 MiB)",
       false},
      {on_host("/landing/again"),
       "Direct download URL still returned HTML. The MediaFire link may be invalid or expired.",
       false},
      {on_host("/landing/gone"), "Direct download failed with status: 404 Not Found", false},
      {on_host("/landing/refused"), "Error downloading from direct URL: ", false},
      {on_host("/landing/cut"), "Error reading HTML response: ", false},
      {server.url("/gzip"),
       "The server sent the bundle encoded (Content-Encoding: gzip) although it was asked for "
       "the file as it is",
       false},
  };
  for (const Case& c : cases) {
    const Outcome run = download(c.address);
    ASSERT_FALSE(run.result) << c.address;
    // A prefix case requires more text after the prefix, so some detail from the failing library
    // is present without being pinned to exact words.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(run.result.error().starts_with(c.error) &&
                  run.result.error().size() > c.error.size())
          << c.address << ": " << run.result.error();
    } else {
      EXPECT_EQ(run.result.error(), c.error) << c.address;
    }
    // Type and status are checked before streaming and the size after it, so only size refusals
    // leave events.
    EXPECT_EQ(!run.events.empty(), c.events) << c.address;
    EXPECT_EQ(read_file(game_bundle), game_bundle_content) << c.address;
    // A failed body that cannot be resumed leaves no partial file behind.
    EXPECT_EQ(partial_files(), std::vector<std::string>()) << c.address;
  }
  // Every request asked for the identity encoding.
  EXPECT_EQ(asked_encoding, "identity");
}

TEST_F(DownloadBundle, StalledBodyRunsIntoTheTimeLimit) {
  // No ETag or ranges, so nothing can be resumed.
  serve_stalling("/stalled", false);
  server.start();
  options.client.time_limit = test::stall_limit(1s);

  const Outcome run = download(server.url("/stalled"));

  ASSERT_FALSE(run.result);
  // Four requests in all: the first plus three retries, each ending at the time limit with 1000
  // bytes received.
  EXPECT_TRUE(run.result.error().starts_with("Error reading download stream: "))
      << run.result.error();
  // The server offers no validator, so each retry starts again from the first byte.
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "Download interrupted at 1000 bytes, retrying (1/3)...",
                           "Download interrupted at 1000 bytes, retrying (2/3)...",
                           "Download interrupted at 1000 bytes, retrying (3/3)...",
                       }));
  // Without a validator, the 1000 bytes cannot be resumed, so they are removed.
  EXPECT_EQ(partial_files(), std::vector<std::string>());
  EXPECT_EQ(run.events.front()["status"], "starting");
  EXPECT_EQ(read_file(game_bundle), game_bundle_content);
}

// However the retries fall, the whole download gives up once no byte has come for the
// stall limit, rather than once per request.
TEST_F(DownloadBundle, AStalledServerHoldsTheDownloadForTheStallLimitInAll) {
  // Resumable: ETag and ranges are offered.
  serve_stalling("/stalled", true);
  server.start();
  // The client's own limit is set generously, so that only the 2-second stall limit can end the
  // download.
  options.client.time_limit = test::patience;
  options.stall_limit = 2s;

  const Outcome run = download(server.url("/stalled"));

  // A stall limit per request would have retried with a fresh wait.
  EXPECT_EQ(stalling_requests, 1);
  EXPECT_EQ(run.result, std::unexpected(std::string(
                            "Error reading download stream: no data received for 2 seconds")));
  EXPECT_EQ(read_file(game_bundle), game_bundle_content);
  // What came is kept for the next install.
  EXPECT_EQ(partial_files().size(), 1u);
}

// Whatever is planted at the partial file's name is replaced, never written through, and the
// install goes on as if nothing had been there.
TEST_F(DownloadBundle, ReplacesWhatIsPlantedAtThePartialName) {
  // Key plus ".part" is the partial file's name for this address.
  const std::string body = bundle_bytes(1000000);
  serve("/bundle", body, "application/octet-stream");
  server.start();
  const fs::path victim = root / "victim";
  write_file(victim, "precious");
  fs::create_directories(root / "victim folder");
  const fs::path part = cache_folder / (Cache::key(server.url("/bundle")) + ".part");
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to a file", [&] { fs::create_symlink(victim, part); }},
      {"a link to a folder", [&] { fs::create_directory_symlink(root / "victim folder", part); }},
      {"a dangling link", [&] { fs::create_symlink(root / "missing", part); }},
      {"an empty folder", [&] { fs::create_directory(part); }},
  };
  // Each case starts from an empty cache folder holding only the planted entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache_folder);
    fs::create_directories(cache_folder);
    c.plant();

    const Outcome run = download(server.url("/bundle"));

    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(read_file(game_bundle), body);
    // The link's target, the folder and the dangling link's target are all untouched; the dangling
    // target was never created.
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_TRUE(fs::is_empty(root / "victim folder"));
    EXPECT_FALSE(fs::exists(root / "missing"));
    // Restores the original so the next case can see the new body arrive again.
    write_file(game_bundle, game_bundle_content);
  }
}

TEST_F(DownloadBundle, FileSystemFailuresAfterTheBody) {
  serve("/bundle", bundle_bytes(1000000), "application/octet-stream");
  serve("/big", bundle_bytes(3000000), "application/octet-stream");
  server.start();

  write_file(root / "a file", "");
  // A regular file stands where a folder is needed, so creating the cache folder fails.
  options.cache_folder = root / "a file" / "downloads";
  const Outcome no_folder = download(server.url("/bundle"));
  EXPECT_EQ(
      no_folder.result,
      std::unexpected(std::string("Error creating temp file: Not a directory (os error 20)")));
  options.cache_folder = cache_folder;

  // A file-size limit makes the writes fail: the buffer's first write for a large body, the
  // final flush for a body that fits the buffer. The limit is set on this process for the
  // two downloads rather than in a forked child, because the server's threads run here and a
  // child forked from threads may inherit a lock that nobody will release.
  struct Case {
    const char* path;
    const char* error;
  };
  // Neither route offers a validator, so the failed write also removes the partial file.
  for (const Case c : {Case{"/big", "Error writing download: File too large (os error 27)"},
                       Case{"/bundle", "Error flushing file: File too large (os error 27)"}}) {
    // The limit lives only inside this lambda and is lifted before the checks and the next case
    // run.
    const Outcome run = [&] {
      const FileSizeLimit limit(500000);
      return download(server.url(c.path));
    }();
    EXPECT_EQ(run.result, std::unexpected(std::string(c.error))) << c.path;
    EXPECT_EQ(partial_files(), std::vector<std::string>()) << c.path;
  }

  // The finished download stays in the cache for the next attempt.
  const fs::path game_folder = game_bundle.parent_path();
  // The cached copy is already complete when the copy into the missing game folder fails.
  fs::remove_all(game_folder);
  const Outcome no_game_folder = download(server.url("/bundle"));
  EXPECT_EQ(no_game_folder.result,
            std::unexpected(std::string(
                "Error copying downloaded file: No such file or directory (os error 2)")));
  EXPECT_EQ(partial_files(), std::vector<std::string>());
  // The finished bundle stays under key plus ".bundle".
  EXPECT_TRUE(fs::exists(cache_folder / (Cache::key(server.url("/bundle")) + ".bundle")));
}

// A body 1024 bytes over the declared 5000000 passes silently; 1025 bytes over prints a warning.
// Both are still installed.
TEST_F(DownloadBundle, WarnsWhenTheSizeIsFarFromTheDeclaredLength) {
  // A length header and a body that disagree: the client declares the first Content-Length
  // while libcurl reads the body to the last, so 5000000 is declared and more arrives.
  for (const std::size_t size : {5001024u, 5001025u}) {
    server.routes().Get("/" + std::to_string(size),
                        [size](const httplib::Request&, httplib::Response& response) {
                          response.set_header("Content-Length", "5000000");
                          response.set_content(bundle_bytes(size), "application/octet-stream");
                        });
  }
  server.start();

  const Outcome close = download(server.url("/5001024"));
  ASSERT_TRUE(close.result) << close.result.error();
  EXPECT_EQ(close.lines, std::vector<std::string>{"Downloaded file size: 5001024 bytes (5.00 MB)"});
  // total keeps the declared 5000000 while downloaded reports what actually arrived.
  EXPECT_EQ(close.events.back().dump(),
            R"({"downloaded":5001024,"progress":100,"status":"completed","total":5000000})");

  const Outcome far = download(server.url("/5001025"));
  ASSERT_TRUE(far.result) << far.result.error();
  const std::vector<std::string> lines = {
      "Warning: Downloaded size (5001025) doesn't match expected size (5000000)",
      "Downloaded file size: 5001025 bytes (5.00 MB)"};
  EXPECT_EQ(far.lines, lines);
  EXPECT_EQ(fs::file_size(game_bundle), 5001025u);
}

// A bundle served by hand, so that each request can fail in its own way and ranges and
// validators follow the rules of a real file host. httplib's own range handling is
// switched off by emptying the parsed ranges.
class HandServed {
 public:
  // none sends the whole body. cut stops at the paired byte offset and closes. stall stops there,
  // holds for stall_for, then closes. short_body declares the full remaining length but carries
  // the body only up to that offset.
  enum class Fault { none, cut, stall, short_body };
  // validator_changes serves the later file with ETag "v2" from the second request on, and honours
  // a range only when If-Range names the current ETag.
  enum class Server {
    ranges,
    no_ranges,
    validator_changes,
    // After the first request, a new version of the file, whose ranges are served
    // whatever If-Range says.
    ignores_if_range,
    // A range is answered from half-way to where it was asked.
    misplaced_range,
  };

  // The route captures this, so requests must be made only while this object lives.
  HandServed(LocalServer& server, std::string path, std::string first, std::string later)
      : server_(server), first_(std::move(first)), later_(std::move(later)) {
    server.routes().Get(path, [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    });
  }

  Server kind = Server::ranges;
  // What goes wrong with each request in turn; requests beyond the list go well.
  std::vector<std::pair<Fault, std::size_t>> faults;
  // Atomic because the server thread updates these while the test thread reads them.
  std::atomic<int> requests = 0;
  std::atomic<std::size_t> bytes_sent = 0;
  std::atomic<bool> body_started = false;
  // How long a stalled answer holds before its connection goes: longer than the client's
  // time limit.
  std::chrono::milliseconds stall_for = test::stall_limit(5s);
  // When set, a request whose If-None-Match equals the current ETag gets a bodyless 304.
  bool answer_not_modified = false;
  // If-None-Match of each request, in arrival order; an empty string when the header was absent.
  std::vector<std::string> conditions;

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    // The 0-based request number selects the version served and the fault applied.
    const int n = requests++;
    const std::string range = request.get_header_value("Range");
    const_cast<httplib::Request&>(request).ranges.clear();
    // Only these two kinds switch to the later body and ETag "v2", and only after the first
    // request.
    const bool changed =
        (kind == Server::validator_changes || kind == Server::ignores_if_range) && n > 0;
    const std::string& body = changed ? later_ : first_;
    const std::string etag = changed ? "\"v2\"" : "\"v1\"";
    conditions.push_back(request.get_header_value("If-None-Match"));
    // Checked before any header is set, so a 304 carries no ETag and no body.
    if (answer_not_modified && request.get_header_value("If-None-Match") == etag) {
      response.status = 304;
      return;
    }
    response.set_header("ETag", etag);
    if (kind != Server::no_ranges) response.set_header("Accept-Ranges", "bytes");
    std::size_t offset = 0;
    // A range is honoured only when If-Range names the current ETag, or when the server ignores
    // If-Range. stoul reads the leading digits, so "bytes=400000-" gives offset 400000.
    if (kind != Server::no_ranges && range.starts_with("bytes=") &&
        (request.get_header_value("If-Range") == etag || kind == Server::ignores_if_range)) {
      offset = std::stoul(range.substr(6));
      if (offset >= body.size()) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
        return;
      }
      // Asked for 1000000, this answers from 500000 with a Content-Range that says so; the client
      // must check where the range begins.
      if (kind == Server::misplaced_range) offset /= 2;
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                               std::to_string(body.size() - 1) + "/" +
                                               std::to_string(body.size()));
    }
    // Requests beyond the list get no fault, with the stop set to the end of the body.
    const auto [fault, stop] = static_cast<std::size_t>(n) < faults.size()
                                   ? faults[static_cast<std::size_t>(n)]
                                   : std::pair{Fault::none, body.size()};
    // Example: a 2000000-byte body, offset 0, stop 1000000. It declares 2000000 but sends 1000000.
    if (fault == Fault::short_body) {
      response.set_header("Content-Length", std::to_string(body.size() - offset));
      bytes_sent += stop - offset;
      response.set_content(body.substr(offset, stop - offset), "application/octet-stream");
      return;
    }
    response.set_content_provider(
        body.size() - offset, "application/octet-stream",
        [this, &body, offset, fault, stop](std::size_t at, std::size_t, httplib::DataSink& sink) {
          const std::size_t from = offset + at;
          // With a cut at 200000, bytes are sent up to 200000; the next call then ends the
          // connection.
          const std::size_t until = fault == Fault::none ? body.size() : stop;
          if (from < until) {
            // At most 64 KiB per call, so a cut or stall lands between calls at the exact offset.
            const std::size_t piece = std::min<std::size_t>(until - from, 64 * 1024);
            bytes_sent += piece;
            body_started = true;
            return sink.write(body.data() + from, piece);
          }
          if (fault == Fault::stall) server_.hold(stall_for);
          return false;
        });
  }

  LocalServer& server_;
  std::string first_;
  std::string later_;
};

// Across retries, the downloaded count reported never goes back, even when a retry starts the file
// again from its first byte.
void expect_monotonic(const std::vector<Json>& events) {
  std::uint64_t last = 0;
  for (const Json& event : events) {
    if (event["status"] != "downloading") continue;
    EXPECT_GT(event["downloaded"].get<std::uint64_t>(), last) << event.dump();
    last = event["downloaded"];
  }
}

TEST_F(DownloadBundle, InterruptedTransfersAreRetriedAndResumed) {
  using Fault = HandServed::Fault;
  using Kind = HandServed::Server;
  // Six faults times five server kinds makes 30 downloads; later is the reverse of first, so the
  // two versions differ.
  constexpr std::size_t size = 2000000;
  const std::string first = bundle_bytes(size);
  std::string later = first;
  std::ranges::reverse(later);
  HandServed served(server, "/bundle", first, later);
  server.start();
  // Lets the stall cases end by the client's time limit, well before stall_for.
  options.client.time_limit = test::stall_limit(2s);

  struct Case {
    const char* name;
    Fault fault;
    std::size_t cut;
  };
  const Case faults[] = {{"cut at 10 %", Fault::cut, size / 10},
                         {"cut at 99 %", Fault::cut, size / 100 * 99},
                         {"stall", Fault::stall, size / 2},
                         {"short body", Fault::short_body, size / 2},
                         {"cut before the first byte", Fault::cut, 0},
                         {"stall before the first byte", Fault::stall, 0}};
  for (const Case& c : faults) {
    for (const Kind kind : {Kind::ranges, Kind::no_ranges, Kind::validator_changes,
                            Kind::ignores_if_range, Kind::misplaced_range}) {
      const std::string label =
          std::string(c.name) + " / " + std::to_string(static_cast<int>(kind));
      served.kind = kind;
      // Only the first request fails; the retry is served whole or from its range.
      served.faults = {{c.fault, c.cut}};
      served.requests = 0;
      served.bytes_sent = 0;
      // Each case starts without a partial file from the one before.
      fs::remove_all(cache_folder);

      const Outcome run = download(server.url("/bundle"));

      ASSERT_TRUE(run.result) << label << ": " << run.result.error();
      // Bytes of two versions of the file are never joined.
      const bool changed = kind == Kind::validator_changes || kind == Kind::ignores_if_range;
      // A changed validator means the installed file must be entirely the later version.
      EXPECT_EQ(read_file(game_bundle) == later, changed) << label;
      EXPECT_EQ(read_file(game_bundle) == first, !changed) << label;
      ASSERT_FALSE(run.lines.empty()) << label;
      // A stall or short body is reported at its stop offset, just like a cut.
      EXPECT_EQ(run.lines.front(),
                "Download interrupted at " + std::to_string(c.cut) + " bytes, retrying (1/3)...")
          << label;
      if (kind == Kind::ranges || kind == Kind::no_ranges || kind == Kind::validator_changes) {
        // With ranges, the retry sends only the remainder, so the total is the size. Otherwise the
        // whole file is sent again: for a cut at 10 %, 200000 + 2000000 = 2200000.
        EXPECT_EQ(served.bytes_sent, kind == Kind::ranges ? size : size + c.cut) << label;
      } else {
        // A refused partial answer may have sent some of its body before it was dropped.
        EXPECT_GE(served.bytes_sent, size + c.cut) << label;
      }
      EXPECT_EQ(run.events.back()["status"], "completed") << label;
      expect_monotonic(run.events);
      EXPECT_EQ(partial_files(), std::vector<std::string>()) << label;
    }
  }
}

// Each of the four requests is cut 100000 bytes further on. Without ranges, every retry starts
// from zero, so after three retries nothing is worth keeping.
TEST_F(DownloadBundle, APartialFileOutlivesTheLastRetryOnlyWhenItCanBeResumed) {
  using Fault = HandServed::Fault;
  constexpr std::size_t size = 1500000;
  const std::string body = bundle_bytes(size);
  HandServed served(server, "/bundle", body, body);
  server.start();
  const std::vector<std::pair<Fault, std::size_t>> always_cut = {
      {Fault::cut, 100000}, {Fault::cut, 200000}, {Fault::cut, 300000}, {Fault::cut, 400000}};

  served.kind = HandServed::Server::no_ranges;
  served.faults = always_cut;
  const Outcome lost = download(server.url("/bundle"));
  ASSERT_FALSE(lost.result);
  EXPECT_TRUE(lost.result.error().starts_with("Error reading download stream: "));
  // Three retry lines: four requests in all, all cut.
  EXPECT_EQ(lost.lines.size(), 3u);
  EXPECT_EQ(partial_files(), std::vector<std::string>());

  served.kind = HandServed::Server::ranges;
  served.faults = always_cut;
  served.requests = 0;
  // With ranges, each retry resumes, so four cuts leave exactly 400000 bytes kept.
  const Outcome kept = download(server.url("/bundle"));
  ASSERT_FALSE(kept.result);
  EXPECT_EQ(read_file(game_bundle), game_bundle_content);
  ASSERT_EQ(partial_files().size(), 1u);
  EXPECT_EQ(fs::file_size(cache_folder / partial_files()[0]), 400000u);

  // The next install continues the kept file, and the whole is checked.
  served.faults.clear();
  served.bytes_sent = 0;
  // The checksum covers the whole file, the 400000 kept bytes included; only the remaining 1100000
  // bytes are sent.
  const auto finished =
      download_bundle(*std::make_unique<RecordedEvents>(),
                      Source{server.url("/bundle"), sha256_hex(body)}, game_bundle, options);
  ASSERT_TRUE(finished) << finished.error().text;
  EXPECT_EQ(served.bytes_sent, size - 400000);
  EXPECT_EQ(read_file(game_bundle), body);
  EXPECT_EQ(partial_files(), std::vector<std::string>());
}

// A partial file left by an earlier install that holds every byte, or more than the file
// has now (a process killed between the last write and the rename): finished when the
// server confirms it, else downloaded again, never refused for a week.
TEST_F(DownloadBundle, APartialFileThatIsAlreadyWholeIsFinishedOrStartedAgain) {
  using Kind = HandServed::Server;
  // With the whole file kept under "v1", the range starts at 1200000, the server answers 416 with
  // the size, and nothing is sent. If the ETag has changed, If-Range fails and the whole later
  // file arrives. A kept file of 1200008 bytes asks past the end and gets 416 with a smaller size,
  // so the download starts again.
  constexpr std::size_t size = 1200000;
  const std::string first = bundle_bytes(size);
  std::string later = first;
  std::ranges::reverse(later);
  HandServed served(server, "/bundle", first, later);
  server.start();
  const std::string key = Cache::key(server.url("/bundle"));

  struct Case {
    const char* name;
    std::string kept;
    Kind kind;
    const std::string& installed;
    std::size_t sent;
  };
  const Case cases[] = {
      {"whole, same version", first, Kind::ranges, first, 0},
      {"whole, file changed since", first, Kind::validator_changes, later, size},
      {"longer than the file", first + "trailing", Kind::ranges, first, size},
  };
  for (const Case& c : cases) {
    fs::remove_all(cache_folder);
    const auto cache = Cache::open(cache_folder);
    ASSERT_TRUE(cache);
    write_file(cache->partial_path(key), c.kept);
    // Records the ETag the kept bytes came with.
    cache->remember_partial(key, {"\"v1\"", ""});
    served.kind = c.kind;
    // The changed version is served from the second request on.
    served.requests = c.kind == Kind::validator_changes ? 1 : 0;
    served.bytes_sent = 0;

    const auto run = download_bundle(*std::make_unique<RecordedEvents>(),
                                     Source{server.url("/bundle"), sha256_hex(c.installed)},
                                     game_bundle, options);

    ASSERT_TRUE(run) << c.name << ": " << run.error().text;
    EXPECT_EQ(read_file(game_bundle), c.installed) << c.name;
    EXPECT_EQ(served.bytes_sent, c.sent) << c.name;
    EXPECT_EQ(partial_files(), std::vector<std::string>()) << c.name;
  }
}

// The landing page's server ignores validators; the file server behind it confirms the
// cached copy with a 304 on every later install.
TEST_F(DownloadBundle, ALandingPageCollectionIsConfirmedByItsFileServer) {
  // Every install fetches the landing page again; only the first one transfers the file.
  const std::string body = bundle_bytes(1100000);
  HandServed served(server, "/k9/Boots.bundle", body, body);
  served.answer_not_modified = true;
  serve("/file/k9/Boots.bundle/file", landing_page(on_download_host("/k9/Boots.bundle")),
        "text/html");
  server.start();
  const std::string address = on_host("/file/k9/Boots.bundle/file");

  for (int install = 0; install < 3; ++install) {
    fs::remove(game_bundle);
    write_file(game_bundle, game_bundle_content);
    served.bytes_sent = 0;
    const Outcome run = download(address);
    ASSERT_TRUE(run.result) << install << ": " << run.result.error();
    EXPECT_EQ(read_file(game_bundle), body);
    // Later installs send If-None-Match "v1" and receive a bodyless 304.
    EXPECT_EQ(served.bytes_sent, install == 0 ? body.size() : 0u) << install;
  }
  EXPECT_EQ(served.conditions.back(), "\"v1\"");
}

// The records beside the files are written to a new name and renamed into place, so a
// link planted at their names is replaced, never written through.
TEST_F(DownloadBundle, NeverWritesARecordThroughALink) {
  const std::string body = bundle_bytes(1000000);
  HandServed served(server, "/bundle", body, body);
  server.start();
  const std::string key = Cache::key(server.url("/bundle"));
  fs::create_directories(cache_folder);
  for (const std::string suffix : {".json", ".part.json"}) {
    const fs::path victim = root / ("victim" + suffix);
    write_file(victim, "precious");
    // Links sit at both record names of this key, pointing at files outside the cache.
    fs::create_symlink(victim, cache_folder / (key + suffix));
  }

  const Outcome run = download(server.url("/bundle"));

  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(read_file(game_bundle), body);
  for (const std::string suffix : {".json", ".part.json"}) {
    EXPECT_EQ(read_file(root / ("victim" + suffix)), "precious") << suffix;
  }
  // The record now stands as a regular file in place of the link.
  EXPECT_FALSE(fs::is_symlink(cache_folder / (key + ".json")));
}

// A downloads folder that is a link: followed to a folder, named for what it is otherwise.
TEST_F(DownloadBundle, ADownloadsFolderThatIsALink) {
  const std::string body = bundle_bytes(1000000);
  serve("/bundle", body, "application/octet-stream");
  server.start();
  fs::create_directories(root / "elsewhere");
  fs::create_symlink(root / "elsewhere", root / "to-folder");
  write_file(root / "a file", "");
  fs::create_symlink(root / "a file", root / "to-file");
  fs::create_symlink(root / "missing", root / "dangling");

  options.cache_folder = root / "to-folder";
  const Outcome followed = download(server.url("/bundle"));
  ASSERT_TRUE(followed.result) << followed.result.error();
  EXPECT_EQ(read_file(game_bundle), body);
  // The bundle was written inside the folder the link points to.
  EXPECT_TRUE(fs::exists(root / "elsewhere" / (Cache::key(server.url("/bundle")) + ".bundle")));

  // A link to a file and a dangling link get the same refusal.
  for (const char* name : {"to-file", "dangling"}) {
    options.cache_folder = root / name;
    EXPECT_EQ(download(server.url("/bundle")).result,
              std::unexpected("Error creating temp file: The downloads folder \"" +
                              (root / name).string() +
                              "\" is a symbolic link to something that is not a folder"))
        << name;
  }
}

// Both servers hold their answer for as long as the test runs, so only the stop can end
// the download.
TEST_F(DownloadBundle, CancelStopsTheDownloadWhileTheServerHoldsIt) {
  const std::string body = bundle_bytes(3000000);
  HandServed served(server, "/bundle", body, body);
  std::atomic<bool> head_asked = false;
  // Sets the flag and then blocks without ever sending a head.
  server.routes().Get("/silent", [&](const httplib::Request&, httplib::Response&) {
    head_asked = true;
    server.hold();
  });
  server.start();

  // A stop asked before the download begins (Cancel pressed while the install was still
  // busy with earlier steps) is not lost.
  StopSource early;
  // Requested before the call: the download must end without making any request.
  early.request_stop();
  const Outcome stopped = download(server.url("/bundle"), early.get_token());
  EXPECT_EQ(stopped.result, std::unexpected(std::string("Download cancelled")));
  EXPECT_EQ(stopped.kind, ErrorKind::cancelled);
  EXPECT_EQ(served.requests, 0);

  struct Case {
    const char* name;
    std::string address;
    std::function<bool()> under_way;
    // A transfer that has bytes and a validator keeps them for the next install.
    std::size_t kept_partials;
  };
  const Case cases[] = {
      {"waiting for the answer", server.url("/silent"), [&] { return head_asked.load(); }, 0},
      {"half-way through the body", server.url("/bundle"),
       [&] { return served.body_started.load(); }, 1},
  };
  // Stops at 1000000 bytes and holds for an hour, so only the stop can end the download.
  served.faults = {{HandServed::Fault::stall, 1000000}};
  served.stall_for = std::chrono::hours(1);
  served.body_started = false;
  for (const Case& c : cases) {
    // Each download has a stop of its own: stopping another one leaves it running.
    StopSource other;
    StopSource own;
    // Runs on another thread so the test can watch it and stop it from here.
    auto running =
        std::async(std::launch::async, [&] { return download(c.address, own.get_token()); });
    while (!c.under_way()) std::this_thread::sleep_for(5ms);
    // Stopping an unrelated source must leave this download running 300 ms later.
    other.request_stop();
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(running.wait_for(0s), std::future_status::timeout) << c.name;
    own.request_stop();
    const Outcome run = running.get();
    EXPECT_EQ(run.result, std::unexpected(std::string("Download cancelled"))) << c.name;
    EXPECT_EQ(run.kind, ErrorKind::cancelled) << c.name;
    EXPECT_EQ(read_file(game_bundle), game_bundle_content) << c.name;
    // The silent route never sent a byte, so nothing is kept; the held body has 1000000 bytes and
    // ETag "v1", so its partial stays.
    EXPECT_EQ(partial_files().size(), c.kept_partials) << c.name;
  }
}

TEST_F(DownloadBundle, AFinishedDownloadIsReusedWhileTheServerConfirmsIt) {
  const std::string body = bundle_bytes(1100000);
  // On the heap so it can be destroyed later, leaving its port unreachable.
  auto origin = std::make_unique<LocalServer>();
  HandServed served(*origin, "/bundle", body, body);
  served.answer_not_modified = true;
  origin->routes().Get("/always-304", [](const httplib::Request&, httplib::Response& response) {
    response.status = 304;
  });
  origin->start();
  const std::string address = origin->url("/bundle");

  // Fills the cache with the bundle and its "v1" validator.
  ASSERT_TRUE(download(address).result);
  // The game bundle may share its file with the cache, so it is replaced, not rewritten,
  // as the installer does.
  const auto reset_game_bundle = [&] {
    fs::remove(game_bundle);
    write_file(game_bundle, game_bundle_content);
  };
  reset_game_bundle();
  served.bytes_sent = 0;
  const Outcome confirmed = download(address);
  ASSERT_TRUE(confirmed.result) << confirmed.result.error();
  EXPECT_EQ(served.conditions.back(), "\"v1\"");
  EXPECT_EQ(served.bytes_sent, 0u);
  EXPECT_EQ(read_file(game_bundle), body);
  // A confirmed copy reports only the starting and completed events, with no downloading event
  // between them.
  ASSERT_EQ(confirmed.events.size(), 2u);
  EXPECT_EQ(confirmed.events[0].dump(), R"({"progress":0,"status":"starting","total":1100000})");
  EXPECT_EQ(confirmed.events[1].dump(),
            R"({"downloaded":1100000,"progress":100,"status":"completed","total":1100000})");

  // A 304 with no cached copy to confirm is a failure.
  const Outcome no_cache_304 = download(origin->url("/always-304"));
  EXPECT_EQ(no_cache_304.result,
            std::unexpected(std::string("Download failed with status: 304 Not Modified")));

  // The address is taken while the server still exists; afterwards nothing listens on its port.
  const std::string unheard = origin->url("/never-downloaded");
  origin.reset();
  reset_game_bundle();
  const Outcome offline = download(address);
  ASSERT_TRUE(offline.result) << offline.result.error();
  // Reaching no server at all is the one case where the cached copy is installed without
  // confirmation.
  EXPECT_EQ(offline.lines, std::vector<std::string>{"Server unreachable, using cached download"});
  EXPECT_EQ(read_file(game_bundle), body);
  const Outcome offline_uncached = download(unheard);
  ASSERT_FALSE(offline_uncached.result);
  EXPECT_TRUE(offline_uncached.result.error().starts_with("Error downloading bundle: "));
}

// The cached copy stands in for the server only when no connection to it could be made.
// A server that answers wrongly fails the install and leaves the cache as it was; one that
// cannot be reached gives the cached copy, and the answer says so with its date.
TEST_F(DownloadBundle, TheCacheStandsInOnlyForAServerThatCannotBeReached) {
  const std::string body = bundle_bytes(1100000);
  RawServer raw;
  const std::string address = raw.url("/bundle");
  // A 302 with an empty body that points wherever each case chooses.
  const auto redirect = [](const std::string& to) {
    return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
  };
  // The correct answer: ETag "v1" and the exact length.
  const auto good = [&](const std::string&) {
    return "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  raw.set_answer(good);
  ASSERT_TRUE(download(address).result);
  // The game bundle may be a second name of the cached file: replaced, not rewritten.
  fs::remove(game_bundle);
  write_file(game_bundle, game_bundle_content);
  // The cached bundle and its record, named by the same key.
  const fs::path cached = cache_folder / (Cache::key(address) + ".bundle");
  const fs::path record = cache_folder / (Cache::key(address) + ".json");
  // The copy was downloaded on 4 March 2026, local time here being UTC.
  test::ScopedEnv utc("TZ", "UTC");
  ::tzset();
  // Noon of a fixed day, set both as the cached file's write time and as the record's "written"
  // value, so that whichever one the message reads gives the same day.
  const std::chrono::sys_seconds march_4 =
      std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) + 12h;
  fs::last_write_time(cached, fs::file_time_type::clock::from_sys(march_4));
  Json recorded = Json::parse(read_file(record));
  // The record stores this time as nanoseconds since the epoch.
  recorded["written"] =
      std::chrono::duration_cast<std::chrono::nanoseconds>(march_4.time_since_epoch()).count();
  write_file(record, recorded.dump());
  // A snapshot of both cache files; every misbehaving answer must leave them byte-identical.
  const auto cache_as_it_was = [&] { return std::pair(read_file(cached), read_file(record)); };
  const auto cache_before = cache_as_it_was();

  struct Case {
    std::string name;
    RawServer::Answer answer;
  };
  const Case misbehaving[] = {
      {"a redirect to ftp:",
       [&](const std::string&) { return redirect(raw.url("/x").replace(0, 4, "ftp")); }},
      {"a redirect to file:", [&](const std::string&) { return redirect("file:///etc/hostname"); }},
      {"a redirect to gopher:",
       [&](const std::string&) { return redirect(raw.url("/x").replace(0, 4, "gopher")); }},
      {"a redirect to itself", [&](const std::string&) { return redirect(address); }},
      {"a redirect loop",
       [&](const std::string& path) {
         // /bundle points to /b and /b back to /bundle, without end.
         return redirect(raw.url(path == "/bundle" ? "/b" : "/bundle"));
       }},
      {"11 hops",
       [&](const std::string& path) {
         // Paths after the first look like "/hop/N", and substr(5) gives N; each answer points one
         // hop further, past the hop limit.
         const int hop = path == "/bundle" ? 0 : std::stoi(path.substr(5));
         return redirect(raw.url("/hop/" + std::to_string(hop + 1)));
       }},
      {"Content-Length: -5",
       [](const std::string&) {
         return std::string("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n");
       }},
      {"a connection closed without an answer", [](const std::string&) { return std::string(); }},
      {"no HTTP at all", [](const std::string&) { return std::string("SSH-2.0-OpenSSH\r\n\r\n"); }},
      {"500",
       [](const std::string&) {
         return std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
       }},
      {"a web page instead of the file",
       [](const std::string&) {
         return std::string(
             "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\n\r\n<html>");
       }},
  };
  for (const Case& c : misbehaving) {
    SCOPED_TRACE(c.name);
    raw.set_answer(c.answer);
    const Outcome run = download(address);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(std::ranges::count(run.lines, "Server unreachable, using cached download"), 0);
    EXPECT_EQ(read_file(game_bundle), game_bundle_content);
    EXPECT_EQ(cache_as_it_was(), cache_before);
  }

  // From now on connections are refused, which is the case the cache may stand in for.
  raw.close();
  RecordedEvents events;
  const auto [unreached, lines] = test::with_stdout([&] {
    return download_bundle(events, Source{address, {}}, game_bundle, options);
  });
  ASSERT_TRUE(unreached) << unreached.error().text;
  EXPECT_EQ(test::lines_of(lines),
            std::vector<std::string>{"Server unreachable, using cached download"});
  EXPECT_EQ(read_file(game_bundle), body);
  // Set only when the cached copy was installed without the server confirming it.
  ASSERT_TRUE(unreached->unconfirmed_copy_of);
  EXPECT_EQ(unconfirmed_copy_text(*unreached->unconfirmed_copy_of),
            "Installed the copy downloaded on 2026-03-04; the server could not be reached");
}

TEST_F(DownloadBundle, TheCacheKeepsTheMostRecentlyUsedBundles) {
  for (const char* path : {"/a", "/b", "/c", "/d"}) {
    serve(path, bundle_bytes(1000000), "application/octet-stream");
  }
  server.start();
  const auto cached = [&] {
    std::vector<std::string> kept;
    for (const char* path : {"/a", "/b", "/c", "/d"}) {
      if (fs::exists(cache_folder / (Cache::key(server.url(path)) + ".bundle")))
        kept.push_back(path);
    }
    return kept;
  };
  // Backdates a bundle's record to set its place in the recency order.
  const auto age = [&](const char* path, int seconds_ago) {
    fs::last_write_time(cache_folder / (Cache::key(server.url(path)) + ".json"),
                        fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
  };

  ASSERT_TRUE(download(server.url("/a")).result);
  age("/a", 30);
  ASSERT_TRUE(download(server.url("/b")).result);
  age("/b", 40);
  ASSERT_TRUE(download(server.url("/c")).result);
  age("/c", 20);
  ASSERT_TRUE(download(server.url("/d")).result);
  // Ages: /a 30 s, /b 40 s, /c 20 s, /d now. Three are kept, so the oldest, /b, is dropped.
  EXPECT_EQ(cached(), (std::vector<std::string>{"/a", "/c", "/d"}));

  // 2500000 bytes hold two 1000000-byte bundles. /b, fetched again, becomes the newest, and /d is
  // next; /a and /c are dropped.
  options.cache_limits.bytes = 2500000;
  ASSERT_TRUE(download(server.url("/b")).result);
  EXPECT_EQ(cached(), (std::vector<std::string>{"/b", "/d"}));

  // A bundle larger than the whole cache is installed and not kept, and evicts nothing.
  options.cache_limits.bytes = 900000;
  // A new file, as Steam writes it: writing through the name would change the cached /b too,
  // which the cache then drops.
  fs::remove(game_bundle);
  write_file(game_bundle, game_bundle_content);
  // 1000000 bytes exceed the 900000 limit: the bundle is installed but not kept, and nothing
  // already kept is evicted.
  const Outcome too_large = download(server.url("/c"));
  ASSERT_TRUE(too_large.result) << too_large.result.error();
  EXPECT_EQ(read_file(game_bundle), bundle_bytes(1000000));
  EXPECT_EQ(cached(), (std::vector<std::string>{"/b", "/d"}));
  EXPECT_EQ(partial_files(), std::vector<std::string>());
}

TEST_F(DownloadBundle, ChecksumDecidesWhetherTheBundleIsInstalled) {
  const std::string body = bundle_bytes(1000000);
  HandServed served(server, "/bundle", body, body);
  served.answer_not_modified = true;
  server.start();
  std::string upper = sha256_hex(body);
  // The upper-case checksum is accepted, so hex case is ignored.
  std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
  const std::string corrupted = "Downloaded file is corrupted (checksum mismatch)";
  const fs::path cached = cache_folder / (Cache::key(server.url("/bundle")) + ".bundle");
  const auto install = [&](std::string checksum) {
    RecordedEvents events;
    std::expected<void, std::string> result;
    test::capture_stdout([&] {
      result = as_text(download_bundle(events, Source{server.url("/bundle"), std::move(checksum)},
                                       game_bundle, options));
    });
    return result;
  };
  const auto game_bundle_is = [&](const std::string& content) {
    return read_file(game_bundle) == content;
  };

  // A mismatch installs nothing, caches nothing and keeps no partial file.
  EXPECT_EQ(install(sha256_hex("something else")), std::unexpected(corrupted));
  EXPECT_TRUE(game_bundle_is(game_bundle_content));
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_EQ(partial_files(), std::vector<std::string>());

  EXPECT_TRUE(install(upper));
  EXPECT_TRUE(game_bundle_is(body));

  // A cached copy that no longer matches is refused and dropped, never installed, even
  // when its size and time still look right.
  fs::remove(game_bundle);
  write_file(game_bundle, game_bundle_content);
  const auto written = fs::last_write_time(cached);
  std::string damaged = body;
  // One bit changed; the size is unchanged.
  damaged[500] ^= 1;
  fs::remove(cached);
  write_file(cached, damaged);
  // Restores the old write time, so only the contents differ from what was recorded.
  fs::last_write_time(cached, written);
  EXPECT_EQ(install(sha256_hex(body)), std::unexpected(corrupted));
  // The server still confirmed "v1"; the hash of the cached copy is what refuses it.
  EXPECT_EQ(served.conditions.back(), "\"v1\"");
  EXPECT_TRUE(game_bundle_is(game_bundle_content));
  EXPECT_FALSE(fs::exists(cached));
}

TEST_F(DownloadBundle, RefusesWhatCannotFit) {
  const std::string body = bundle_bytes(1000000);
  const auto declaring = [&](std::string length) {
    return [&body, length](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Length", length);
      response.set_content(body, "application/octet-stream");
    };
  };
  // The free space of the sandbox's filesystem, read once.
  const auto free = free_space(root).value();
  const std::uint64_t beyond_free = free + 1;
  // 16 << 30 is 17179869184 bytes; one byte more is too large, whatever the free space.
  server.routes().Get("/huge", declaring(std::to_string((std::uint64_t{16} << 30) + 1)));
  // Twenty-three digits exceed any 64-bit count and are refused the same way.
  server.routes().Get("/overflow", declaring("99999999999999999999999"));
  server.routes().Get("/beyond-free", declaring(std::to_string(beyond_free)));
  server.start();

  EXPECT_EQ(download(server.url("/huge")).result,
            std::unexpected(std::string("Download too large")));
  EXPECT_EQ(download(server.url("/overflow")).result,
            std::unexpected(std::string("Download too large")));
  // Checked only when the free space plus one byte stays within the 16 GiB cap, where the
  // free-space check is the one that refuses it.
  if (beyond_free <= std::uint64_t{16} << 30) {
    const Outcome run = download(server.url("/beyond-free"));
    ASSERT_FALSE(run.result);
    EXPECT_TRUE(run.result.error().starts_with("Not enough free space: ")) << run.result.error();
  }
  EXPECT_EQ(read_file(game_bundle), game_bundle_content);
  EXPECT_EQ(partial_files(), std::vector<std::string>());
}

TEST_F(DownloadBundle, ADownloadNeverWritesIntoAnotherOnesFile) {
  const std::string body = bundle_bytes(1000000);
  serve("/bundle", body, "application/octet-stream");
  server.start();
  fs::create_directories(cache_folder);
  const fs::path own = cache_folder / (Cache::key(server.url("/bundle")) + ".part");
  // Holds this download's own partial name open, as another running download would.
  auto other = PartialFile::open(own);
  ASSERT_TRUE(other);

  const Outcome run = download(server.url("/bundle"));

  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(read_file(game_bundle), body);
  // The download wrote elsewhere and left the held file at 0 bytes.
  EXPECT_EQ(fs::file_size(own), 0u);
}

TEST(DownloadProgress, TellsNoSpeedBeforeAQuarterSecondOfData) {
  RecordedEvents events;
  // A total of 10000000 bytes. The first two reports arrive within a moment of the start, and the
  // third comes after 300 ms.
  Progress progress(events, 10000000);
  progress.reached(1000000);
  progress.reached(2000000);
  std::this_thread::sleep_for(300ms);
  progress.reached(3000000);

  // Each count is a new multiple of 100000 and a new percentage (10, 20, 30), so all three are
  // reported.
  ASSERT_EQ(events.payloads.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(events.payloads[i]["bytesPerSecond"].is_null()) << events.payloads[i].dump();
    EXPECT_TRUE(events.payloads[i]["secondsLeft"].is_null()) << events.payloads[i].dump();
  }
  // Two million bytes over at least 0.3 s: well below the burst of the first chunks.
  const auto speed = events.payloads[2]["bytesPerSecond"].get<std::uint64_t>();
  EXPECT_GT(speed, 0u);
  // A rate taken from the first two instant reports could be far higher; 2000000 bytes over at
  // least 0.3 s is under 6700000 per second.
  EXPECT_LT(speed, 7000000u);
}

// Reading back a large kept partial takes seconds; a stop ends it within a moment.
TEST(DownloadPartialFile, ReadingBackAPartialStopsWhenAsked) {
  const auto root = fs::temp_directory_path() / ("torvane-hash-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path path = root / "big.part";
  { std::ofstream(path) << ""; }
  // A 4 GiB file created by resizing, so nothing has to be written first.
  fs::resize_file(path, std::uintmax_t{4} << 30);
  auto file = PartialFile::open(path);
  ASSERT_TRUE(file);

  StopSource stop;
  auto hashing =
      std::async(std::launch::async, [&] { return file->hash_existing(stop.get_token()); });
  // Stops while the read-back is still in progress.
  std::this_thread::sleep_for(50ms);
  stop.request_stop();
  // Read to its end, the file would have given a sum.
  const auto hashed = hashing.get();
  // Both the cancelled kind and the exact text returned by the stopped read-back are checked.
  EXPECT_EQ(hashed, std::unexpected(Error(ErrorKind::cancelled, std::string(hashing_stopped))));
  fs::remove_all(root);
}

TEST(DownloadCache, SweepKeepsOnlyFreshResumableAndHeldPartials) {
  const auto root = fs::temp_directory_path() / ("torvane-sweep-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // Opening creates the folder.
  const auto cache = Cache::open(root / "downloads");
  ASSERT_TRUE(cache);
  // Writes a partial file, optionally with its validator record, and backdates the partial by
  // whole days.
  const auto partial = [&](const std::string& key, bool record, int days_old) {
    std::ofstream(cache->partial_path(key)) << "bytes";
    if (record) cache->remember_partial(key, {"\"e\"", ""});
    fs::last_write_time(cache->partial_path(key),
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * days_old));
  };
  // Eight days with a record is removed, six days with a record is kept, and a partial without a
  // record is removed unless it is held open.
  partial("old", true, 8);
  partial("fresh", true, 6);
  partial("unresumable", false, 0);
  partial("held", false, 0);
  // A finished bundle survives the sweep.
  std::ofstream(cache->bundle_path("done")) << "bundle";
  auto held = PartialFile::open(cache->partial_path("held"));
  ASSERT_TRUE(held);

  cache->sweep();

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(cache->folder()))
    left.push_back(entry.path().filename().string());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"done.bundle", "fresh.part", "fresh.part.json",
                                            "held.part"}));
  // Only the owner may read, write or enter the folder.
  EXPECT_EQ(fs::status(cache->folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove_all(root);
}

// Only a killed process leaves a record's temporary, a partial that can never be resumed, or a
// finished bundle and its record apart; the first cache opened while no other is open deletes
// them, whatever their age, and one opened beside another leaves them for later.
TEST(DownloadCache, TheOnlyOpenCacheDeletesWhatAKilledDownloadLeft) {
  const auto root = fs::temp_directory_path() / ("torvane-leftovers-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path folder = root / "downloads";
  CachedBundle kept;
  {
    const auto cache = Cache::open(folder);
    ASSERT_TRUE(cache);
    std::ofstream(cache->bundle_path("kept")) << "bundle";
    // 6 is the byte count of the content "bundle" written above.
    kept = {cache->bundle_path("kept"), {"\"k\"", ""}, 6, "sum"};
    ASSERT_TRUE(cache->record_finished("kept", kept, CacheLimits{}));
    std::ofstream(cache->partial_path("resumable")) << "bytes";
    cache->remember_partial("resumable", {"\"r\"", ""});
  }
  const std::vector<std::string> consistent = {"kept.bundle", "kept.json", "resumable.part",
                                               "resumable.part.json"};
  // Each name is something only an interrupted download leaves behind: a record's temporary, a
  // partial without a record, a bundle without a record, or a record without a bundle.
  const std::vector<std::string> leftovers = {
      "kept.json.Ab12Cd",   "resumable.part.json.x9Y8z7", "other.Qw3Er5.part", "lonely.bundle",
      "lonely-record.json", "lonely.part.json",           "unrecorded.part"};
  const auto names = [&] {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
      left.push_back(entry.path().filename().string());
    std::ranges::sort(left);
    return left;
  };
  {
    // Kept open for the whole block, so every other open happens beside it.
    const auto holder = Cache::open(folder);
    ASSERT_TRUE(holder);
    for (const auto& name : leftovers) std::ofstream(folder / name) << "left";
    std::ofstream(folder / "lonely-record.json") << R"({"size":6,"written":0})";
    // Opened and closed at once beside holder, so it must leave the leftovers in place.
    ASSERT_TRUE(Cache::open(folder));
    auto everything = consistent;
    everything.insert(everything.end(), leftovers.begin(), leftovers.end());
    std::ranges::sort(everything);
    EXPECT_EQ(names(), everything) << "swept while another cache was open";
  }
  // No other cache is open now, so this one deletes every leftover and keeps the consistent files.
  ASSERT_TRUE(Cache::open(folder));
  EXPECT_EQ(names(), consistent);
  fs::remove_all(root);
}

}  // namespace
}  // namespace torvane::download
