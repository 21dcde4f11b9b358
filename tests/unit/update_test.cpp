// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "build_settings.h"
#include "core/update/check.h"
#include "core/update/update_info.h"
#include "tests/unit/helpers.h"
#include "tests/unit/local_server.h"
#include "tests/unit/process.h"

namespace torvane::update {
namespace {

using namespace std::chrono_literals;

using test::LocalServer;

// The running build's version; every record check_for_updates answers echoes it as
// current_version, so the expected JSON below is built from it.
const std::string current_version = build::version;

// A valid update document with the four text members, used as the baseline parse case, as textarea
// content and for its length in the logged textarea size.
const std::string plain_document =
    R"({"latest_version":"1.2.3","download_url":"https://example.test/d","release_notes":"notes","published_date":"2025-01-02"})";

// Wraps text in the textarea the extractor tries first, verbatim: escaped quotes stay escaped, so
// such content fails to parse and extraction moves on.
std::string content_field(std::string_view content) {
  return R"(<textarea class="form-control" name="gist[content]" rows="12">)" +
         std::string(content) + "</textarea>";
}

// compare_versions(a, b) answers 1 when b reads greater, -1 when smaller and 0 when equal, over
// the first three dot-separated numbers only; the cases pin how odd parts read.
TEST(CompareVersions, ComparesTheFirstThreeNumbers) {
  struct Case {
    std::string_view a, b;
    int expected;
  };
  // Traced: "v2.1.0" reads as 0.1.0 because "v2" is no number; "+3" reads as 3 but "++2" as 0; a
  // leading space is accepted; empty parts and "" read as 0; "-1" reads as 0; 4294967296 does not
  // fit 32 bits and reads as 0, while 4294967295 still does.
  const Case cases[] = {
      {"2.0.1", "2.0.1", 0},
      {"2.0.1", "2.0.10", 1},  // numbers, not text
      {"2.0.1", "2.1", 1},
      {"2.0", "2.0.0", 0},
      {"2.0.1", "2.0.1.9", 0},  // the fourth part is not looked at
      {"2.0.1", "1.9.9", -1},
      {"2.0.1", "v2.1.0", -1},      // reads as 0.1.0
      {"2.0.1", "2.0.2-beta", -1},  // reads as 2.0.0
      {"2.0.1", "+3.0.0", 1},
      {"2.0.1", "", -1},
      {"2.0.1", "2.0.+2", 1},
      {"2.0.1", "2.0.++2", -1},
      {"2.0.1", "2. 0.1", 0},  // " 0" counts as 0 like the 0 it looks like
      {"1..2", "1.0.2", 0},
      {"0.0.0", "-1.0.0", 0},
      {"00002.0.1", "2.0.1", 0},
      {"4294967295.0.0", "4294967296.0.0", -1},  // too large for 32 bits: 0
      {"0.0.0", "4294967295.0.0", 1},
  };
  for (const auto& c : cases) {
    // Both strings go into the failure message, since a case's index alone does not show which
    // comparison broke.
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

// A document parses only as a top-level object whose four members are each a string present once;
// other members are ignored, even with repeated keys inside them, and whitespace around the object
// is accepted.
TEST(ParseUpdateInfo, RequiresTheFourTextMembersOnce) {
  struct Case {
    std::string document;
    // Matched as a substring of the error text, so the test pins the member or reason named, not
    // the whole message.
    std::string error_part;  // empty when the document is valid
  };
  const Case cases[] = {
      {plain_document, ""},
      {"\n\t " + plain_document + "\r\n", ""},
      {R"({"published_date":"d","release_notes":"n","extra":{"a":1,"a":2},"download_url":"u","latest_version":"1","more":[1]})",
       ""},
      {R"({"latest_version":"1","download_url":"u","release_notes":"n"})", "published_date"},
      {R"({"latest_version":1,"download_url":"u","release_notes":"n","published_date":"d"})",
       "latest_version"},
      {R"({"latest_version":"1","download_url":"u","release_notes":null,"published_date":"d"})",
       "release_notes"},
      {R"({"latest_version":"1","latest_version":"2","download_url":"u","release_notes":"n","published_date":"d"})",
       "duplicate member `latest_version`"},
      {R"("1.2.3")", "struct UpdateInfo"},
      {"42", "struct UpdateInfo"},
      {"[]", "struct UpdateInfo"},
      {plain_document + " x", "parse error"},
      {R"({&quot;latest_version&quot;:&quot;1&quot;})", "parse error"},
  };
  for (const auto& c : cases) {
    const auto info = parse_update_info(c.document);
    // A valid case prints the parser's error when it fails, which is the only clue to why.
    if (c.error_part.empty()) {
      EXPECT_TRUE(info) << c.document << ": " << info.error().text;
    } else {
      ASSERT_FALSE(info) << c.document;
      EXPECT_NE(info.error().text.find(c.error_part), std::string::npos) << info.error().text;
    }
  }
  // A second parse checks that the four values come through unchanged, not only that parsing
  // succeeds.
  const auto info = parse_update_info(plain_document);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->latest_version, "1.2.3");
  EXPECT_EQ(info->download_url, "https://example.test/d");
  EXPECT_EQ(info->release_notes, "notes");
  EXPECT_EQ(info->published_date, "2025-01-02");
}

// A gist service on 127.0.0.1: pages under /page/N and raw documents whose revision
// picks the answer.
class GistServer : public ::testing::Test {
 protected:
  // Two routes: /page/N answers the Nth registered page, and the raw route answers by the revision
  // in its path; both record the caller's User-Agent first.
  void SetUp() override {
    auto& routes = server.routes();
    routes.Get(R"(/page/(\d+))",
               [this](const httplib::Request& request, httplib::Response& response) {
                 note_agent("page", request);
                 // The captured digits are the index that add_page answered; pages.at throws for
                 // an index never registered.
                 const auto [status, html] = page(std::stoul(request.matches[1]));
                 // Status 0 blocks this handler in hold, so the client never gets a status line
                 // and only its time limit ends the wait.
                 if (status == 0) return server.hold();
                 response.status = status;
                 // Status 1 sends a 200 head and a 12-byte body start, then holds before ending
                 // the stream, so the client has the head but the body stalls.
                 if (status == 1) {
                   response.status = 200;
                   response.set_chunked_content_provider(
                       "text/html", [this](std::size_t offset, httplib::DataSink& sink) {
                         // 12 is the byte length of "<html><body>"; the provider is called again
                         // at offset 12, where it holds.
                         if (offset == 0) return sink.write("<html><body>", 12);
                         server.hold();
                         return false;
                       });
                   return;
                 }
                 response.set_content(html, "text/html; charset=utf-8");
               });
    // The path must name owner "owner", gist "abc123" and a lowercase hex revision, so links of
    // another owner or with "A1" never reach a handler.
    routes.Get(R"(/owner/abc123/raw/([a-f0-9]+)/version\.json)", [this](
                                                                     const httplib::Request&
                                                                         request,
                                                                     httplib::Response& response) {
      note_agent("raw", request);
      const std::string revision = request.matches[1];
      // a1 is a valid document; c1 adds an unknown member and still parses; c2 lacks
      // published_date and fails.
      if (revision == "a1") {
        response.set_content(
            R"({"latest_version":"9.9.9","download_url":"https://raw.test/dl","release_notes":"from raw","published_date":"2025-01-02"})",
            "text/plain");
      } else if (revision == "c1") {
        response.set_content(
            R"({"latest_version":"9.9.8","download_url":"u","release_notes":"n","published_date":"d","size":5})",
            "text/plain");
      } else if (revision == "c2") {
        response.set_content(R"({"latest_version":"9.9.8","download_url":"u","release_notes":"n"})",
                             "text/plain");
      } else if (revision == "e0") {
        // e0, e1 and e2 give an empty document three ways: a zero-length body, a 204 with no body,
        // and a chunked stream that ends before any data.
        response.set_content("", "text/plain");
      } else if (revision == "e1") {
        response.status = 204;
      } else if (revision == "e2") {
        response.set_chunked_content_provider("text/plain",
                                              [](std::size_t, httplib::DataSink& sink) {
                                                sink.done();
                                                return true;
                                              });
      } else if (revision == "f1") {
        // 16 MiB plus one byte: the smallest body over the reader's limit, so it must fail as too
        // large.
        response.set_content(std::string(16 * 1024 * 1024 + 1, ' '), "text/plain");
      } else if (revision == "d1") {
        response.set_chunked_content_provider("text/plain",
                                              [this](std::size_t offset, httplib::DataSink& sink) {
                                                // d1 sends the first byte of an object, then stalls
                                                // like page status 1, to test a time-out while
                                                // reading a raw document.
                                                if (offset == 0) return sink.write("{", 1);
                                                server.hold();
                                                return false;
                                              });
      } else {
        response.status = 404;
      }
    });
    // The server is started before its url is taken for raw_base; relative hrefs on a page are
    // fetched from this server, as the logged raw address shows.
    server.start();
    // With the raw route's regex, only links under /owner/abc123/ are both taken by the extractor
    // and answered.
    source.owner = "owner";
    source.gist_id = "abc123";
    source.raw_base = server.url("");
    // Pages of 16 MiB are read under a sanitizer on a loaded machine; the tests of a stall
    // set a limit of their own.
    source.time_limit = test::patience;
  }

  // Handlers run on the server's threads, so the list is written under the lock; entries like "raw
  // (no agent)" show which fetches happened and whether they sent a User-Agent.
  void note_agent(const std::string& route, const httplib::Request& request) {
    std::lock_guard lock(mutex);
    requests.push_back(
        route + " " +
        (request.has_header("User-Agent") ? request.get_header_value("User-Agent") : "(no agent)"));
  }

  // Exchanging with an empty vector hands over and clears the log, so each case compares only the
  // requests it caused.
  std::vector<std::string> seen_requests() {
    std::lock_guard lock(mutex);
    return std::exchange(requests, {});
  }

  // Registers a page; status 0 never answers, status 1 stalls after the head. A handler
  // of an earlier page may still be running, so the list is shared under the lock.
  std::string add_page(int status, std::string html) {
    std::lock_guard lock(mutex);
    pages.emplace_back(status, std::move(html));
    return server.url("/page/" + std::to_string(pages.size() - 1));
  }

  // Answers a copy under the lock, since add_page may be appending from the test thread meanwhile.
  std::pair<int, std::string> page(std::size_t index) {
    std::lock_guard lock(mutex);
    return pages.at(index);
  }

  // An anchor with a path relative to the server, the way the raw link is matched in a page's
  // HTML.
  std::string raw_link(std::string_view revision) const {
    return R"(<a href="/owner/abc123/raw/)" + std::string(revision) + R"(/version.json">Raw</a>)";
  }

  // Settings passed to the extractor and to check_for_updates; tests change page_url and
  // time_limit between calls.
  Source source;

 private:
  std::mutex mutex;
  std::vector<std::string> requests;
  // Each page as (status, html); indexes are positions here, so pages are only ever appended.
  std::deque<std::pair<int, std::string>> pages;

 protected:
  // Last, so that it is the first to go: its handler threads end before the members they
  // use.
  LocalServer server;
};

// The stages run in order, textarea, raw href, then a compact object in the text, and a later
// stage is tried only when the earlier ones found nothing usable.
TEST_F(GistServer, ExtractionTriesTheThreeStagesInOrder) {
  const std::string compact =
      R"({"latest_version":"2.5.0","download_url":"https://x.test/y","release_notes":"line\nnext","published_date":"2025"})";
  const std::string escaped =
      R"({&quot;latest_version&quot;:&quot;1.2.3&quot;,&quot;download_url&quot;:&quot;u&quot;,&quot;release_notes&quot;:&quot;n&quot;,&quot;published_date&quot;:&quot;d&quot;})";
  struct Case {
    std::string name, html;
    std::string latest_or_error;  // the version found, or the start of the error
    std::vector<std::string> requests;
    std::vector<std::string> log_parts;
  };
  // The absolute address the relative href resolves to, which the log must name.
  const std::string raw_address = server.url("/owner/abc123/raw/a1/version.json");
  // Built from the parser's own answer to "", so the three empty-body cases stay right whatever
  // that text is.
  const std::string empty_document = "Failed to parse JSON: " + parse_update_info("").error().text;
  // Traced: valid textarea content wins with no request, and the logged length is the document
  // plus its two newlines; escaped textarea content falls through to the raw link; a raw link
  // answering 404 ends extraction, so the compact object after it is not used; plain-text paths
  // are not hrefs; a compact object with a space or reordered members is not found.
  const std::vector<Case> cases = {
      {"content field with plain JSON",
       content_field("\n" + plain_document + "\n") + raw_link("a1") + compact,
       "1.2.3",
       {},
       {"[Update] Found JSON in textarea, length: " + std::to_string(plain_document.size() + 2) +
            " chars",
        "[Update] Successfully parsed JSON from textarea"}},
      {"content field with escaped quotes",
       content_field(escaped) + raw_link("a1"),
       "9.9.9",
       {"raw (no agent)"},
       {"[Update] Failed to parse JSON from textarea: ",
        "[Update] Found raw URL in HTML href: " + raw_address}},
      {"raw link answering 404",
       raw_link("b404") + compact,
       "HTTP error: 404 Not Found",
       {"raw (no agent)"},
       {}},
      {"raw document with an extra member", raw_link("c1"), "9.9.8", {"raw (no agent)"}, {}},
      {"raw document without published_date",
       raw_link("c2"),
       "Failed to parse JSON: ",
       {"raw (no agent)"},
       {}},
      {"raw document empty, with its length",
       raw_link("e0"),
       empty_document,
       {"raw (no agent)"},
       {}},
      {"raw document empty, no content", raw_link("e1"), empty_document, {"raw (no agent)"}, {}},
      {"raw document empty, chunked", raw_link("e2"), empty_document, {"raw (no agent)"}, {}},
      {"raw document over 16 MiB",
       raw_link("f1"),
       "Failed to parse JSON: Page too large (over 16 MiB)",
       {"raw (no agent)"},
       {}},
      {"raw link of another gist",
       "/other/abc123/raw/a1/version.json /owner/abc123/raw/A1/version.json",
       "Could not extract JSON from Gist HTML page",
       {},
       {}},
      {"compact object only",
       "<p>" + compact + "</p>",
       "2.5.0",
       {},
       {"[Update] Textarea and href methods failed, trying direct JSON extraction..."}},
      {"compact object with a space",
       R"({"latest_version": "2.5.0","download_url":"u","release_notes":"n","published_date":"d"})",
       "Could not extract JSON from Gist HTML page",
       {},
       {}},
      {"compact object in another order",
       R"({"download_url":"u","latest_version":"2.5.0","release_notes":"n","published_date":"d"})",
       "Could not extract JSON from Gist HTML page",
       {},
       {}},
  };
  for (const auto& c : cases) {
    // with_stdout captures what the extractor prints, so the log can be checked alongside the
    // result.
    const auto [info, log] =
        test::with_stdout([&] { return extract_json_from_gist_html(c.html, source); });
    if (info) {
      EXPECT_EQ(info->latest_version, c.latest_or_error) << c.name;
    } else {
      EXPECT_TRUE(info.error().text.starts_with(c.latest_or_error))
          << c.name << ": " << info.error().text;
    }
    // Empty for cases that fetch nothing; raw fetches carry no User-Agent.
    EXPECT_EQ(seen_requests(), c.requests) << c.name;
    // Each extraction first logs the length of the HTML it was given, in bytes.
    EXPECT_TRUE(log.starts_with("[Update] Extracting JSON from Gist HTML (HTML length: " +
                                std::to_string(c.html.size()) + " chars)\n"))
        << log;
    for (const auto& part : c.log_parts) EXPECT_NE(log.find(part), std::string::npos) << log;
  }
}

// The compact stage copies values as they stand in the page: "&amp;" stays, and the backslash
// sequences are not unescaped into a newline or a character.
TEST_F(GistServer, CompactObjectValuesAreTakenVerbatim) {
  const auto info = extract_json_from_gist_html(
      R"(x{"latest_version":"2.5.0","download_url":"https://x.test/a?b=1&amp;c","release_notes":"line\nnext \u00e9","published_date":"2025"}y)",
      source);
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->download_url, "https://x.test/a?b=1&amp;c");
  EXPECT_EQ(info->release_notes, R"(line\nnext \u00e9)");
  EXPECT_EQ(info->published_date, "2025");
}

// The raw document's head arrives, then its body stalls; the time-out surfaces as a JSON parse
// failure that names the time-out.
TEST_F(GistServer, RawDocumentStallingAfterTheHeadFails) {
  source.time_limit = test::stall_limit(1s);
  const auto stalled = extract_json_from_gist_html(raw_link("d1"), source);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().text.starts_with("Failed to parse JSON: ")) << stalled.error().text;
  EXPECT_NE(stalled.error().text.find("timed out"), std::string::npos) << stalled.error().text;
}

TEST_F(GistServer, CheckForUpdatesAnswersTheResultRecord) {
  // A page whose textarea holds a full document with the given latest version, so the first
  // extraction stage succeeds.
  const auto page_with = [](std::string_view version) {
    return "<html>" +
           content_field(
               R"({"latest_version":")" + std::string(version) +
               R"(","download_url":"https://dl.test/t","release_notes":"New","published_date":"2025-05-01"})") +
           "</html>";
  };
  struct Case {
    std::string name;
    int status;
    std::string html;
    std::string result;  // compact JSON of the whole record
  };
  // When the latest version is not newer, the record carries none of the latest's values, only its
  // current version.
  const std::string no_update =
      R"({"has_update":false,"current_version":")" + current_version +
      R"(","latest_version":null,"download_url":null,"release_notes":null,"error":null})";
  // A page that yields no document is a failed result record, not a command error, prefixed as a
  // failure to parse update info.
  const std::string nothing_found =
      R"({"has_update":false,"current_version":")" + current_version +
      R"(","latest_version":null,"download_url":null,"release_notes":null,"error":"Failed to parse update info: Could not extract JSON from Gist HTML page"})";
  const Case cases[] = {
      {"newer", 200, page_with("2.0.2"),
       R"({"has_update":true,"current_version":")" + current_version +
           R"(","latest_version":"2.0.2","download_url":"https://dl.test/t","release_notes":"New","error":null})"},
      {"equal", 200, page_with(build::version), no_update},
      {"older", 200, page_with("1.9.9"), no_update},
      {"page missing", 404, "gone",
       R"({"has_update":false,"current_version":")" + current_version +
           R"(","latest_version":null,"download_url":null,"release_notes":null,"error":"HTTP error: 404 Not Found"})"},
      {"nothing on the page", 200, "<html></html>", nothing_found},
      {"empty page", 200, "", nothing_found},
      {"no content", 204, "", nothing_found},
  };
  // Each case registers a new page, so earlier pages stay answerable by their own index.
  for (const auto& c : cases) {
    source.page_url = add_page(c.status, c.html);
    const auto [result, log] = test::with_stdout([&] { return check_for_updates(source); });
    ASSERT_TRUE(result) << c.name << ": " << result.error().text;
    // The record is compared as compact JSON, which fixes member order and that absent values are
    // written as null.
    EXPECT_EQ(Json(*result).dump(), c.result) << c.name;
    EXPECT_TRUE(log.starts_with(
        "[Update] Checking for updates. Current version: " + current_version + "\n"))
        << log;
    // Exactly one page fetch with the updater's User-Agent; the textarea stage needs no raw fetch.
    EXPECT_EQ(seen_requests(), std::vector<std::string>{"page Torvane-Updater/1.0"}) << c.name;
  }
}

// 2.0.10 against the build's version shows the numeric comparison logged with its result;
// comparison=1 means the latest reads greater.
TEST_F(GistServer, CheckForUpdatesLogsTheComparison) {
  source.page_url = add_page(
      200,
      content_field(
          R"({"latest_version":"2.0.10","download_url":"https://dl.test/t","release_notes":"n","published_date":"d"})"));
  const auto [result, log] = test::with_stdout([&] { return check_for_updates(source); });
  ASSERT_TRUE(result);
  EXPECT_NE(log.find("[Update] Successfully parsed update info: version=2.0.10, "
                     "download_url=https://dl.test/t\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Update] Version comparison: current=" + current_version +
                     ", latest=2.0.10, comparison=1, "
                     "has_update=true\n"),
            std::string::npos)
      << log;
}

// A fetch that never gets a head becomes a result record with an error; a failure after the head,
// while reading the page, is an error of the command itself.
TEST_F(GistServer, CheckForUpdatesTellsFailureResultsFromCommandErrors) {
  // A port nothing listens on, so the connection is refused at once.
  source.page_url = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/page";
  const auto unreachable = check_for_updates(source);
  ASSERT_TRUE(unreachable) << unreachable.error().text;
  ASSERT_TRUE(unreachable->error);
  EXPECT_TRUE(unreachable->error->starts_with("Failed to fetch Gist page: "))
      << *unreachable->error;
  EXPECT_FALSE(unreachable->has_update);
  // A failure record still carries the running version.
  EXPECT_EQ(unreachable->current_version, build::version);

  // No answer at all runs into any limit; a stall after the head needs the head within it.
  source.time_limit = 500ms;
  source.page_url = add_page(0, "");
  const auto silent = check_for_updates(source);
  ASSERT_TRUE(silent) << silent.error().text;
  ASSERT_TRUE(silent->error);
  EXPECT_TRUE(silent->error->starts_with("Failed to fetch Gist page: ")) << *silent->error;
  EXPECT_NE(silent->error->find("timed out"), std::string::npos) << *silent->error;

  // The stalled body after a 200 head makes the command fail rather than answer a record.
  source.time_limit = test::stall_limit(1s);
  source.page_url = add_page(1, "");
  const auto stalled = check_for_updates(source);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().text.starts_with("Failed to read HTML: ")) << stalled.error().text;
  EXPECT_NE(stalled.error().text.find("timed out"), std::string::npos) << stalled.error().text;

  // One byte over 16 MiB; patience is restored because reading that much may take long.
  source.page_url = add_page(200, std::string(16 * 1024 * 1024 + 1, '<'));
  source.time_limit = test::patience;
  const auto too_large = check_for_updates(source);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "Failed to read HTML: Page too large (over 16 MiB)");
}

}  // namespace
}  // namespace torvane::update
