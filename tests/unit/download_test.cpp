#include "core/download/download.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/child_process.h"
#include "tests/unit/local_server.h"
#include "tests/unit/sandbox.h"

namespace torvane::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LocalServer;

class RecordedEvents final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    EXPECT_EQ(event, "download-progress");
    payloads.push_back(payload);
  }
  std::vector<Json> payloads;
};

struct Outcome {
  std::expected<void, std::string> result;
  std::vector<std::string> lines;
  std::vector<Json> events;
};

std::string bundle_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

const std::string game_bundle_content = "the bundle the game shipped with";
const std::string too_small_text =
    "Downloaded file is too small (999999 bytes, expected at least 1000000 bytes). This might be "
    "an error page. Please check the download URL.";

class DownloadBundle : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    cache_folder = root / "cache" / "downloads";
    settings.cache_folder = cache_folder;
    settings.retry_delay = 10ms;
    game_bundle = root / "game" / "art-characters-shared-player_assets_all.bundle";
    write_file(game_bundle, game_bundle_content);
    // libcurl resolves localhost and its subdomains to the loopback address itself, so a
    // landing page can link to the download host by its real name without any DNS.
    settings.host.domain = "localhost";
  }

  Outcome download(std::string_view address) {
    RecordedEvents events;
    ::testing::internal::CaptureStdout();
    auto result = download_bundle(events, Source{std::string(address), {}}, game_bundle, settings);
    std::istringstream out(::testing::internal::GetCapturedStdout());
    Outcome run{std::move(result), {}, std::move(events.payloads)};
    for (std::string line; std::getline(out, line);) run.lines.push_back(line);
    return run;
  }

  // The partial files in the cache: one stays only while a download can be resumed.
  std::vector<std::string> partial_files() const {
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
    return "http://localhost:" + std::to_string(server.port()) + std::string(path);
  }
  std::string on_download_host(std::string_view path) const {
    return "http://download.localhost:" + std::to_string(server.port()) + std::string(path);
  }

  void serve(const std::string& path, std::string body, std::string type) {
    server.routes().Get(path, [body = std::move(body), type = std::move(type)](
                                  const httplib::Request&, httplib::Response& response) {
      response.set_content(body, type.c_str());
    });
  }

  LocalServer server;
  fs::path cache_folder;
  fs::path game_bundle;
  Settings settings;
};

// Each "downloading" event comes after a chunk that changed the whole percentage or
// brought the count to a multiple of 100000, and carries the truncated percentage.
void expect_downloading_events_follow_the_rule(const std::vector<Json>& events,
                                               std::uint64_t total) {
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
    EXPECT_TRUE(count % 100000 == 0 || percentage != last_sent) << event.dump();
    last_sent = percentage;
    last_count = count;
  }
}

TEST_F(DownloadBundle, DirectFileWithDeclaredLength) {
  const std::string body = bundle_bytes(1234567);
  serve("/bundle.bin", body, "application/octet-stream");
  server.start();

  const Outcome run = download(server.url("/bundle.bin"));

  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(read_file(game_bundle), body);
  EXPECT_EQ(partial_files(), std::vector<std::string>());
  EXPECT_EQ(run.lines, std::vector<std::string>{"Downloaded file size: 1234567 bytes (1.23 MB)"});

  ASSERT_GE(run.events.size(), 3u);
  EXPECT_EQ(run.events.front().dump(), R"({"progress":0,"status":"starting","total":1234567})");
  EXPECT_EQ(run.events.back().dump(),
            R"({"downloaded":1234567,"progress":100,"status":"completed","total":1234567})");
  expect_downloading_events_follow_the_rule(run.events, 1234567);
  EXPECT_EQ(run.events[run.events.size() - 2]["downloaded"], 1234567);
}

TEST_F(DownloadBundle, DirectFileWithoutDeclaredLength) {
  server.routes().Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream",
        [piece = bundle_bytes(100000), sent = 0](std::size_t, httplib::DataSink& sink) mutable {
          if (sent++ == 11) {
            sink.done();
          } else {
            sink.write(piece.data(), piece.size());
          }
          return true;
        });
  });
  server.start();

  const Outcome run = download(server.url("/chunked"));

  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(fs::file_size(game_bundle), 1100000u);
  std::vector<std::string> events;
  for (Json event : run.events) {
    if (event["status"] == "downloading") {
      EXPECT_TRUE(event["secondsLeft"].is_null()) << event.dump();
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

TEST_F(DownloadBundle, MinimumSizeIsOneMillionBytes) {
  serve("/999999", bundle_bytes(999999), "application/octet-stream");
  serve("/1000000", bundle_bytes(1000000), "application/octet-stream");
  server.start();

  const Outcome small = download(server.url("/999999"));
  EXPECT_EQ(small.result, std::unexpected(too_small_text));
  EXPECT_EQ(read_file(game_bundle), game_bundle_content);
  EXPECT_EQ(partial_files(), std::vector<std::string>());
  EXPECT_NE(small.events.back()["status"], "completed");

  const Outcome enough = download(server.url("/1000000"));
  ASSERT_TRUE(enough.result) << enough.result.error();
  EXPECT_EQ(fs::file_size(game_bundle), 1000000u);
}

// A landing page whose download button leads to `target`.
std::string landing_page(const std::string& target) {
  return "<html><a class=\"input popsok\" aria-label=\"Download file\" href=\"" + target +
         "\">Download (1.2MB)</a></html>";
}

TEST_F(DownloadBundle, LandingPageResolvedToTheFile) {
  const std::string body = bundle_bytes(1200000);
  const std::string direct = on_download_host("/k9/Boots.bundle");
  serve("/file/k9/Boots.bundle/file", landing_page(direct), "text/html");
  serve("/k9/Boots.bundle", body, "application/octet-stream");
  server.start();

  const std::string address = on_host("/file/k9/Boots.bundle/file");
  const Outcome run = download(address);

  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(read_file(game_bundle), body);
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

TEST_F(DownloadBundle, FollowsRedirectsTheClientHandsBack) {
  const std::string body = bundle_bytes(1000000);
  serve("/file", body, "application/octet-stream");
  // /choice/N answers 300 with a Location one step nearer to /file.
  server.routes().Get(
      R"(/choice/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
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
  EXPECT_EQ(too_far.lines.size(), 10u);
  EXPECT_EQ(too_far.lines.back(), "Following redirect to: " + server.url("/choice/0"));
}

TEST_F(DownloadBundle, FailuresLeaveTheGameBundleAlone) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_port());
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
  serve("/landing/huge", std::string(16 * 1024 * 1024 + 1, ' '), "text/html");
  serve("/page", "<html>expired</html>", "text/html");
  serve("/landing/gone", landing_page(on_download_host("/gone")), "text/html");
  serve("/landing/refused",
        landing_page("http://download.localhost:" + std::to_string(testing::unused_port()) + "/x"),
        "text/html");
  serve("/empty", "", "application/octet-stream");
  server.routes().Get("/no-content", [](const httplib::Request&, httplib::Response& response) {
    response.status = 204;
  });
  server.routes().Get("/empty-chunked", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [](std::size_t, httplib::DataSink& sink) {
                                            sink.done();
                                            return true;
                                          });
  });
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
  };
  for (const Case& c : cases) {
    const Outcome run = download(c.address);
    ASSERT_FALSE(run.result) << c.address;
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(run.result.error().starts_with(c.error) &&
                  run.result.error().size() > c.error.size())
          << c.address << ": " << run.result.error();
    } else {
      EXPECT_EQ(run.result.error(), c.error) << c.address;
    }
    EXPECT_EQ(!run.events.empty(), c.events) << c.address;
    EXPECT_EQ(read_file(game_bundle), game_bundle_content) << c.address;
    // A failed body that cannot be resumed leaves no partial file behind.
    EXPECT_EQ(partial_files(), std::vector<std::string>()) << c.address;
  }
}

TEST_F(DownloadBundle, StalledBodyRunsIntoTheTimeLimit) {
  server.routes().Get("/stalled", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(2000000, "application/octet-stream",
                                  [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset == 0)
                                      return sink.write(std::string(1000, 'x').data(), 1000);
                                    server.hold();
                                    return false;
                                  });
  });
  server.start();
  settings.client.time_limit = 1s;

  const Outcome run = download(server.url("/stalled"));

  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().starts_with("Error reading download stream: "))
      << run.result.error();
  // The server offers no validator, so each retry starts again from the first byte.
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "Download interrupted at 1000 bytes, retrying (1/3)...",
                           "Download interrupted at 1000 bytes, retrying (2/3)...",
                           "Download interrupted at 1000 bytes, retrying (3/3)...",
                       }));
  EXPECT_EQ(partial_files(), std::vector<std::string>());
  EXPECT_EQ(run.events.front()["status"], "starting");
  EXPECT_EQ(read_file(game_bundle), game_bundle_content);
}

TEST_F(DownloadBundle, NeverWritesThroughALinkAtThePartialName) {
  serve("/bundle", bundle_bytes(1000000), "application/octet-stream");
  server.start();
  const fs::path victim = root / "victim";
  write_file(victim, "precious");
  fs::create_directories(cache_folder);
  fs::create_symlink(victim, cache_folder / (Cache::key(server.url("/bundle")) + ".part"));

  const Outcome run = download(server.url("/bundle"));

  EXPECT_EQ(run.result, std::unexpected(std::string(
                            "Error creating temp file: Too many levels of symbolic links (os error 40)")));
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(game_bundle), game_bundle_content);
}

TEST_F(DownloadBundle, FileSystemFailuresAfterTheBody) {
  serve("/bundle", bundle_bytes(1000000), "application/octet-stream");
  serve("/big", bundle_bytes(3000000), "application/octet-stream");
  server.start();

  write_file(root / "a file", "");
  settings.cache_folder = root / "a file" / "downloads";
  const Outcome no_folder = download(server.url("/bundle"));
  EXPECT_EQ(no_folder.result,
            std::unexpected(std::string("Error creating temp file: Not a directory (os error 20)")));
  settings.cache_folder = cache_folder;

  // A file-size limit makes the writes fail: the buffer's first write for a large body, the
  // final flush for a body that fits the buffer.
  struct Case {
    const char* path;
    const char* error;
  };
  for (const Case c : {Case{"/big", "Error writing download: File too large (os error 27)"},
                       Case{"/bundle", "Error flushing file: File too large (os error 27)"}}) {
    const std::string error = testing::run_in_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{500000, 500000};
      setrlimit(RLIMIT_FSIZE, &limit);
      const Outcome run = download(server.url(c.path));
      return run.result ? std::string("succeeded") : run.result.error();
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(partial_files(), std::vector<std::string>()) << c.path;
  }

  // The finished download stays in the cache for the next attempt.
  const fs::path game_folder = game_bundle.parent_path();
  fs::remove_all(game_folder);
  const Outcome no_game_folder = download(server.url("/bundle"));
  EXPECT_EQ(no_game_folder.result,
            std::unexpected(std::string(
                "Error copying downloaded file: No such file or directory (os error 2)")));
  EXPECT_EQ(partial_files(), std::vector<std::string>());
  EXPECT_TRUE(fs::exists(cache_folder / (Cache::key(server.url("/bundle")) + ".bundle")));
}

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

}  // namespace
}  // namespace torvane::download
