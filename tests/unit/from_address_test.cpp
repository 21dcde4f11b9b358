// SPDX-License-Identifier: MIT
// Adding collections from web addresses served on the loopback address: the download road
// (landing pages, redirects, checksums, Cancel) joined to the import.
#include "core/import/from_address.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/catalogue/catalogue.h"
#include "core/download/sha256.h"
#include "core/support/stop.h"
#include "tests/unit/bundle_writer.h"
#include "tests/unit/helpers.h"
#include "tests/unit/local_server.h"
#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"
#include "tests/unit/stored_zip.h"

namespace torvane::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using importer::AddressRequest;
using importer::Imported;

// Past the download's lower bound on a file's size, and stored as it is so it stays there.
std::string bundle_file() {
  // 1200000 payload bytes with no compression keeps the written bundle above the download's
  // minimum file size.
  BundleShape shape;
  shape.payload = 1200000;
  shape.block_compression = bundle::Compression::none;
  shape.info_compression = bundle::Compression::none;
  const auto bytes = write_bundle(shape);
  // The bytes are copied into a std::string so they can be served and compared as text.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A stored zip with the bundle in a folder and a picture beside it.
std::string zip_with(const std::string& bundle) {
  // The bundle sits in a subfolder, and the PNG signature followed by 40 bytes makes a preview for
  // the import to find.
  return stored_zip({{"Gold Boots/boots.bundle", bundle},
                     {"Gold Boots/preview.png", "\x89PNG\r\n\x1a\n" + std::string(40, 'p')}});
}

// An anchor of this class and label is what landing-page extraction looks for; a page without it
// fails in the failures test.
std::string landing_page(const std::string& target) {
  return "<html><a class=\"input popsok\" aria-label=\"Download file\" href=\"" + target +
         "\">Download (1.2MB)</a></html>";
}

// Keeps every event name in the order it was emitted, so tests can check which kinds of progress
// were reported.
class Recorder final : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override { names.emplace_back(event); }
  std::vector<std::string> names;
};

class FromAddress : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    store = root / "data" / "torvane" / "Collections";
    options.cache_folder = root / "cache" / "downloads";
    // A 10 ms retry delay keeps failing downloads from slowing the tests.
    options.retry_delay = 10ms;
    // libcurl resolves localhost and its subdomains itself, so the landing page may name the
    // download host without any DNS.
    options.host.domain = "localhost";
  }

  // with_stdout returns a pair, and `.first` is the import's result.
  std::expected<importer::ImportAnswer, Error> add(AddressRequest request, StopToken stop = {}) {
    return with_stdout([&] {
             return importer::add_collection_from_url(store, request, events, options, stop);
           })
        .first;
  }

  std::string on_host(std::string_view path) const {
    return "http://localhost:" + std::to_string(server.port()) + std::string(path);
  }
  // "download.localhost" is a separate host name that still reaches the same local server.
  std::string on_download_host(std::string_view path) const {
    return "http://download.localhost:" + std::to_string(server.port()) + std::string(path);
  }
  // Registers a GET route that answers every request with `body` as content of the given type.
  void serve(const std::string& path, std::string body, const char* type) {
    server.routes().Get(
        path, [body = std::move(body), type](const httplib::Request&, httplib::Response& response) {
          response.set_content(body, type);
        });
  }
  void redirect(const std::string& path, std::string to) {
    server.routes().Get(path,
                        [to = std::move(to)](const httplib::Request&, httplib::Response& response) {
                          response.set_redirect(to);
                        });
  }

  // Hidden names such as ".versions" are left out, and a store that does not exist yet gives an
  // empty list through `ec` rather than an exception.
  std::vector<std::string> store_folders() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(store, ec)) {
      const auto name = entry.path().filename().string();
      if (!name.starts_with(".")) names.push_back(name);
    }
    return names;
  }

  LocalServer server;
  fs::path store;
  download::Options options;
  Recorder events;
};

TEST_F(FromAddress, EachRoadToTheFileAddsItUnderTheNameTheAddressGives) {
  const std::string bundle = bundle_file();
  const std::string archive = zip_with(bundle);
  // The server matches routes against the decoded path.
  serve("/packs/Red Boots.bundle", bundle, "application/octet-stream");
  serve("/packs/Pink Boots.bundle", bundle, "application/octet-stream");
  serve("/packs/White.bundle", bundle, "application/octet-stream");
  serve("/packs/Gold.Boots.v2.zip", archive, "application/zip");
  // A chain of two redirects ends at the zip, yet the name is taken from the first address,
  // "Green".
  redirect("/go/Green", "/go/next");
  redirect("/go/next", "/packs/Gold.Boots.v2.zip");
  serve("/k9/Blue.bundle", bundle, "application/octet-stream");
  // The landing page lives on the plain host and points the download at download.localhost.
  serve("/file/k9/Blue Boots.bundle/file", landing_page(on_download_host("/k9/Blue.bundle")),
        "text/html");
  server.start();

  struct Case {
    std::string url;
    std::string name;
    bool preview;
  };
  // Names come from the address's file name, percent-decoded, with the extension dropped, so
  // "Gold.Boots.v2.zip" keeps its inner dots; only the zip roads have a preview.
  const std::vector<Case> cases = {
      {server.url("/packs/Red%20Boots.bundle"), "Red Boots", false},
      {server.url("/packs/Gold.Boots.v2.zip"), "Gold.Boots.v2", true},
      {server.url("/go/Green"), "Green", true},
      {on_host("/file/k9/Blue%20Boots.bundle/file"), "Blue Boots", false},
      // Spaces as a player types them are sent encoded.
      {server.url("/packs/Pink Boots.bundle"), "Pink Boots", false},
      // libcurl resolves every name under localhost itself, so an internationalised one
      // reaches the server once it is in its ASCII form.
      {"http://b\u00fccher.localhost:" + std::to_string(server.port()) + "/packs/White.bundle",
       "White", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto answer = add({c.url});
    ASSERT_TRUE(answer) << answer.error().text;
    const auto& imported = std::get<Imported>(*answer);
    EXPECT_EQ(imported.name, c.name);
    EXPECT_EQ(imported.preview, c.preview);
    // Every road stores the same bundle bytes under the collection's folder.
    EXPECT_EQ(read_file(store / c.name / catalogue::bundle_file_name), bundle);
  }
  EXPECT_NE(std::ranges::find(events.names, "download-progress"), events.names.end());
  EXPECT_NE(std::ranges::find(events.names, importer::progress_event), events.names.end());

  // A given name wins over the address's, for an address fetched before too.
  const auto again = add({server.url("/packs/Red%20Boots.bundle"), "Mine"});
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(std::get<Imported>(*again).name, "Mine");
}

TEST_F(FromAddress, FailuresKeepTheirOwnTextsAndAddNothing) {
  const std::string bundle = bundle_file();
  serve("/boots.bundle", bundle, "application/octet-stream");
  serve("/forum/thread", "<html>a forum page</html>", "text/html");
  serve("/file/k9/x.bundle/file", "<html>no button here</html>", "text/html");
  serve("/no-bundle.zip", zip_with(std::string(1200000, 'x')), "application/zip");
  server.start();

  // `sum` is the bundle's true SHA-256 digest, used for the accepted case at the end; `wrong` is
  // well-formed but can never match.
  const std::string sum = download::sha256_hex(bundle);
  const std::string wrong(64, '0');
  struct Case {
    AddressRequest request;
    std::string starts;
  };
  // Scheme and user-name checks come before any fetch; the later cases fail at download, at the
  // page, at the checksum or at the import.
  const std::vector<Case> cases = {
      {{"file:///etc/passwd"}, "Only web addresses (http or https) can be added"},
      {{"ftp://127.0.0.1/boots.bundle"}, "Only web addresses (http or https) can be added"},
      {{"http://user@127.0.0.1/boots.bundle"}, "An address with a user name cannot be used"},
      {{"http://127.0.0.1@evil.example/boots.bundle"},
       "An address with a user name cannot be used"},
      {{server.url("/missing.bundle")}, "Download failed with status: 404"},
      {{server.url("/forum/thread")}, "Download URL returned HTML instead of file."},
      {{on_host("/file/k9/x.bundle/file")}, "Failed to extract MediaFire download URL"},
      {{server.url("/boots.bundle"), "Wrong sum", wrong},
       "Downloaded file is corrupted (checksum mismatch)"},
      {{server.url("/boots.bundle"), "Bad sum", "12ab"},
       "The checksum is not a SHA-256 sum (64 hexadecimal digits)"},
      {{server.url("/no-bundle.zip")}, "No Unity asset bundle found in no-bundle.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.url);
    const auto answer = add(c.request);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().text.starts_with(c.starts)) << answer.error().text;
  }
  // None of the failures left a collection folder in the store.
  EXPECT_EQ(store_folders(), std::vector<std::string>());
  // The downloads folder keeps nothing that was not added: not the archive without a bundle,
  // nor its record.
  std::vector<std::string> cached;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*options.cache_folder, ec)) {
    cached.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(cached, std::vector<std::string>());

  // The right sum, in either case of hex digits, is accepted.
  std::string upper = sum;
  // An upper-case digest must be accepted like a lower-case one.
  std::ranges::transform(upper, upper.begin(), ::toupper);
  const auto checked = add({server.url("/boots.bundle"), "Checked", upper});
  ASSERT_TRUE(checked) << checked.error().text;
  // An existing collection is never replaced, and nothing is fetched for it.
  const auto taken = add({server.url("/boots.bundle"), "Checked"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(store_folders(), std::vector<std::string>{"Checked"});
}

TEST_F(FromAddress, CancelStopsTheDownloadAndAddsNothing) {
  server.routes().Get("/slow.bundle", [&](const httplib::Request&, httplib::Response& response) {
    // Sends 16384-byte chunks every 5 ms, about 3.2 MB/s; after 200 ms only about 40 chunks
    // (655360 bytes) have gone out, far short of the 4000000-byte end.
    response.set_chunked_content_provider("application/octet-stream",
                                          [&](std::size_t offset, httplib::DataSink& sink) {
                                            // Only the stop can end the download.
                                            if (offset >= 4000000) {
                                              server.hold();
                                              return false;
                                            }
                                            const std::string chunk(16384, 'b');
                                            sink.write(chunk.data(), chunk.size());
                                            std::this_thread::sleep_for(5ms);
                                            return true;
                                          });
  });
  server.start();

  StopSource stop;
  // The stop comes from another thread while add() is still blocked in the download.
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto answer = add({server.url("/slow.bundle")}, stop.get_token());
  canceller.join();
  ASSERT_FALSE(answer);
  // Only download::cancelled_error() counts; any other failure text fails the test.
  EXPECT_EQ(answer.error(), download::cancelled_error());
  EXPECT_EQ(store_folders(), std::vector<std::string>());
}

// Cancel at each step after the download has begun: the download's own step says "Download
// cancelled", every later one "Cancelled", and the store gains nothing, hidden or not.
TEST_F(FromAddress, CancelAtEachStepAddsNothing) {
  const std::string bundle = bundle_file();
  serve("/Gold.bundle", bundle, "application/octet-stream");
  serve("/Gold.zip", zip_with(bundle), "application/zip");
  server.start();

  // Asks to stop when the named event first reports `status`.
  class CancelAt final : public EventSink {
   public:
    // Requests the stop the first time the named event arrives carrying the given status.
    CancelAt(std::string event, std::string status)
        : event_(std::move(event)), status_(std::move(status)) {}
    void emit(std::string_view event, const Json& payload) override {
      if (event == event_ && payload["status"] == status_) stop.request_stop();
    }
    StopSource stop;

   private:
    std::string event_, status_;
  };
  struct Case {
    std::string step, path, event, status, answer;
  };
  // Only the first case stops inside the download, so only it gets "Download cancelled"; the later
  // steps answer "Cancelled".
  const Case cases[] = {
      {"while downloading", "/Gold.bundle", "download-progress", "downloading",
       "Download cancelled"},
      {"once downloaded", "/Gold.zip", "download-progress", "completed", "Cancelled"},
      {"while unpacking the archive", "/Gold.zip", "import-progress", "starting", "Cancelled"},
      {"while copying the bundle", "/Gold.bundle", "import-progress", "starting", "Cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // The whole downloads tree is removed for each case, so no case finds a file that an earlier
    // case fetched.
    fs::remove_all(options.cache_folder->parent_path());
    CancelAt cancel(c.event, c.status);
    const auto answer =
        with_stdout([&] {
          return importer::add_collection_from_url(store, {server.url(c.path)}, cancel, options,
                                                   cancel.stop.get_token());
        }).first;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), Error(ErrorKind::cancelled, c.answer));
    // Only the hidden folder of versions may stay, and empty.
    std::vector<std::string> everything;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(store, ec))
      everything.push_back(entry.path().lexically_relative(store).string());
    // ".versions" is the only name allowed to remain, and then only with nothing inside it.
    std::erase(everything, ".versions");
    EXPECT_EQ(everything, std::vector<std::string>());
  }
}

TEST(NameFromAddress, TakesTheFileNameOrTheLandingPagesOne) {
  const download::FileHost host{"host.example"};
  // Both ".tar.gz" parts, the query and the fragment are dropped; the landing-page form is
  // recognised only on the host or a subdomain of it, so other hosts yield the last segment,
  // "file"; a path-less address or an encoded slash yields "".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://a.example/x/Gold%20Boots.tar.gz?dl=1#top", "Gold Boots"},
      {"https://www.host.example/file/abc/Pack%20v1.2.zip/file", "Pack v1.2"},
      {"https://other.example/file/abc/Pack.zip/file", "file"},
      {"https://a.example/dir/", "dir"},
      {"https://a.example", ""},
      {"https://a.example/a%2Fb.zip", ""},
  };
  for (const auto& [url, name] : cases)
    EXPECT_EQ(importer::name_from_address(url, host), name) << url;
}

}  // namespace
}  // namespace torvane::test
