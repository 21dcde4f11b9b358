// SPDX-License-Identifier: MIT
#include "core/download/mediafire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/helpers.h"
#include "tests/unit/process.h"

namespace torvane::download {
namespace {

// Pairs the extractor's result with the lines it printed to standard output, so each test can
// check both the address and the method that found it.
struct Outcome {
  std::expected<std::string, Error> result;
  std::vector<std::string> lines;
};

// Runs the extractor under test::with_stdout and splits the captured output into lines. `host` is
// value-initialized unless given; only SettingsDotsMatchOnlyDots passes another one.
Outcome extract(std::string_view page, std::string_view address, const FileHost& host = {}) {
  auto [result, out] =
      test::with_stdout([&] { return extract_mediafire_download_url(page, address, host); });
  return {std::move(result), test::lines_of(out)};
}

const std::string landing = "https://www.mediafire.com/file/abc123/Boots.bundle/file";
// An address on an unrelated host. It yields no file id, so any case that passes it succeeds only
// from what the page contains.
const std::string plain = "https://example.org/boots";

// One expected success: the page and address fed in, the address that must come back, and the
// second log line naming the method.
struct Case {
  const char* what;
  std::string page;
  std::string address;
  std::string found;  // the direct address
  std::string line;   // the line after the length line
};

// The address found, and the two lines logged on the way: the page's length, then the method.
void expect_found(const Case& c) {
  const Outcome outcome = extract(c.page, c.address);
  // ASSERT_TRUE returns only from this helper, not from the test. A failing case prints the
  // extractor's error text, and the caller's loop goes on to the next case.
  ASSERT_TRUE(outcome.result) << c.what << ": " << outcome.result.error().text;
  EXPECT_EQ(*outcome.result, c.found) << c.what;
  // Exactly two lines are expected. The length counts bytes (std::string::size), not characters,
  // so a 12-byte page logs "length: 12 chars".
  const std::vector<std::string> lines = {
      "[MediaFire] Extracting download URL from HTML (length: " + std::to_string(c.page.size()) +
          " chars)",
      c.line};
  EXPECT_EQ(outcome.lines, lines) << c.what;
}

// Each case fails every method except the one named in its log line. Several cases put a bait for
// an earlier method first, so a wrong order of methods shows up as a different log line.
TEST(ExtractMediafireDownloadUrl, FindsTheDirectAddress) {
  // The "first aria-label anchor" case shows that only the first such anchor is judged: the second
  // one, already on the download host, is skipped for the class method. The "mixed-case id" case
  // keeps only "ab12" of "ab12CD". The file-ID cases log the name unencoded but return it
  // percent-encoded, e.g. a space as %20. With an id and no name anywhere, a fixed default file
  // name fills both path segments.
  const Case cases[] = {
      {"aria-label before href",
       R"(<a class="x" aria-label="Download file" href="https://download1.mediafire.com/k/B.bundle">)",
       plain, "https://download1.mediafire.com/k/B.bundle",
       "[MediaFire] Found URL via aria-label method: https://download1.mediafire.com/k/B.bundle"},
      {"Unicode white space inside the anchor",
       "<a aria-label\xC2\xA0=\xE3\x80\x80'Download\xE2\x80\x83"
       "file' href\n=\t'https://www.mediafire.com/d/1'>",
       plain, "https://www.mediafire.com/d/1",
       "[MediaFire] Found URL via aria-label method: https://www.mediafire.com/d/1"},
      {"href before aria-label falls to the class method",
       R"(<a class="input popsok download" href="https://download9.mediafire.com/q/B.bundle" aria-label="Download file">)",
       plain, "https://download9.mediafire.com/q/B.bundle",
       "[MediaFire] Found URL via button class method: https://download9.mediafire.com/q/B.bundle"},
      {"first aria-label anchor points elsewhere; later ones are not examined",
       R"(<a aria-label="Download file" href="https://ads.example/x">)"
       R"(<a aria-label="Download file" href="https://download.mediafire.com/never">)"
       R"(<a class="download-btn" href="https://download2.mediafire.com/m2">)",
       plain, "https://download2.mediafire.com/m2",
       "[MediaFire] Found URL via button class method: https://download2.mediafire.com/m2"},
      {"kNO variable",
       R"(<script>var  kNO = "https://download3.mediafire.com/k/B.bundle";</script>)", plain,
       "https://download3.mediafire.com/k/B.bundle",
       "[MediaFire] Found URL via kNO variable: https://download3.mediafire.com/k/B.bundle"},
      {"JSON pattern", R"({"downloadUrl" : "https://www.mediafire.com/dl/B.bundle"})", plain,
       "https://www.mediafire.com/dl/B.bundle",
       "[MediaFire] Found URL via JSON pattern: https://www.mediafire.com/dl/B.bundle"},
      {"href method accepts only the download host",
       R"(<link href="https://download.mediafire.com/h/B.bundle">)", plain,
       "https://download.mediafire.com/h/B.bundle",
       "[MediaFire] Found URL via href pattern: https://download.mediafire.com/h/B.bundle"},
      {"href method rejected for lacking the download host; data attribute next",
       R"(<link href="https://download-cdn.example/mediafire/x">)"
       R"(<div data-downloadurl="https://download.mediafire.com/d/B.bundle">)",
       plain, "https://download.mediafire.com/d/B.bundle",
       "[MediaFire] Found URL via data attribute: https://download.mediafire.com/d/B.bundle"},
      {"direct pattern stops at Unicode white space",
       "see https://download.mediafire.com/abc/B.bundle\xE2\x80\x83then", plain,
       "https://download.mediafire.com/abc/B.bundle",
       "[MediaFire] Found URL via direct pattern: https://download.mediafire.com/abc/B.bundle"},
      {"any mediafire pattern", R"(go to 'https://www.mediafire.com/file/abc/download')", plain,
       "https://www.mediafire.com/file/abc/download",
       "[MediaFire] Found URL via any mediafire pattern: "
       "https://www.mediafire.com/file/abc/download"},
      {"name from the hosted address", "<html>nothing</html>",
       "https://www.mediafire.com/file/abc123/Boots%20Pack.bundle/file",
       "https://download.mediafire.com/abc123/Boots%20Pack.bundle/Boots%20Pack.bundle",
       "[MediaFire] Constructed direct URL from original URL: "
       "https://download.mediafire.com/abc123/Boots%20Pack.bundle/Boots%20Pack.bundle"},
      {"mixed-case id keeps its leading lower-case run", "",
       "https://mediafire.com/file/ab12CD/x.bundle",
       "https://download.mediafire.com/ab12/x.bundle/x.bundle",
       "[MediaFire] Constructed direct URL from original URL: "
       "https://download.mediafire.com/ab12/x.bundle/x.bundle"},
      {"id from the page, name from its title",
       "<title>Boots Pack.zip - MediaFire</title> see mediafire.com/file/xyz789/",
       "https://example.org/share",
       "https://download.mediafire.com/xyz789/Boots%20Pack.zip/Boots%20Pack.zip",
       "[MediaFire] Constructed direct URL from file ID: "
       "https://download.mediafire.com/xyz789/Boots Pack.zip/Boots Pack.zip"},
      {"a name with characters an address cannot carry is encoded in the address only",
       "<title>Boots \"Pro\" #2 \xC3\xA9.zip</title>", "https://www.mediafire.com/file/k2",
       "https://download.mediafire.com/k2/Boots%20%22Pro%22%20%232%20%C3%A9.zip/"
       "Boots%20%22Pro%22%20%232%20%C3%A9.zip",
       "[MediaFire] Constructed direct URL from file ID: "
       "https://download.mediafire.com/k2/Boots \"Pro\" #2 \xC3\xA9.zip/Boots \"Pro\" #2 "
       "\xC3\xA9.zip"},
      {"id from the address, trimmed name from a heading",
       "<h1 class=\"n\">\xC2\xA0 Kit.rar\n</h1>", "https://www.mediafire.com/file/k1",
       "https://download.mediafire.com/k1/Kit.rar/Kit.rar",
       "[MediaFire] Constructed direct URL from file ID: "
       "https://download.mediafire.com/k1/Kit.rar/Kit.rar"},
      {"id but no name anywhere", "<p>no title</p>", "https://www.mediafire.com/file/q9",
       "https://download.mediafire.com/q9/art-characters-shared-player_assets_all.bundle/"
       "art-characters-shared-player_assets_all.bundle",
       "[MediaFire] Constructed direct URL with default filename: "
       "https://download.mediafire.com/q9/art-characters-shared-player_assets_all.bundle/"
       "art-characters-shared-player_assets_all.bundle"},
  };
  // Cases are independent: a failed assertion inside expect_found skips only the rest of that
  // case.
  for (const Case& c : cases) expect_found(c);
}

// A link that only mentions the file host, in its path, query or user-info part, is
// refused; the next method is tried.
TEST(ExtractMediafireDownloadUrl, LinksCountByTheHostTheyLeadTo) {
  // Appended after each refused link, so a refusal shows up as this kNO line rather than as a
  // failure or as the refused address.
  const std::string fallback =
      R"(<script>var kNO = "https://download7.mediafire.com/ok/B.bundle";</script>)";
  const std::string fallback_line =
      "[MediaFire] Found URL via kNO variable: https://download7.mediafire.com/ok/B.bundle";
  const Case cases[] = {
      {"user-info naming the host",
       R"(<a aria-label="Download file" href="http://download.mediafire.com@127.0.0.1/x">)" +
           fallback,
       plain, "https://download7.mediafire.com/ok/B.bundle", fallback_line},
      {"host named in the query",
       R"(<a aria-label="Download file" href="http://127.0.0.1/?download.mediafire.com">)" +
           fallback,
       plain, "https://download7.mediafire.com/ok/B.bundle", fallback_line},
      {"host named in the path",
       R"(<a class="download" href="http://127.0.0.1/download.mediafire.com/x">)" + fallback, plain,
       "https://download7.mediafire.com/ok/B.bundle", fallback_line},
      {"a host that merely ends in the domain's letters",
       R"(<a class="download" href="https://evilmediafire.com/x">)" + fallback, plain,
       "https://download7.mediafire.com/ok/B.bundle", fallback_line},
      {"href method: the download host only in the path",
       R"(<link href="http://127.0.0.1/download.mediafire.com/x">)"
       R"(<div data-downloadurl="https://download.mediafire.com/d/B.bundle">)",
       plain, "https://download.mediafire.com/d/B.bundle",
       "[MediaFire] Found URL via data attribute: https://download.mediafire.com/d/B.bundle"},
      {"data attribute: the download host only in the query",
       R"(<div data-downloadurl="http://127.0.0.1/?download.mediafire.com">)"
       " see https://download.mediafire.com/abc/B.bundle",
       plain, "https://download.mediafire.com/abc/B.bundle",
       "[MediaFire] Found URL via direct pattern: https://download.mediafire.com/abc/B.bundle"},
      {"any mediafire pattern: the domain only in the query",
       R"(go to 'http://127.0.0.1/?mediafire.com/download' <title>B.zip</title>)",
       "https://www.mediafire.com/file/k3", "https://download.mediafire.com/k3/B.zip/B.zip",
       "[MediaFire] Constructed direct URL from file ID: "
       "https://download.mediafire.com/k3/B.zip/B.zip"},
  };
  for (const Case& c : cases) expect_found(c);
}

// The host's dots match only a literal dot. "mediafireXcom" is therefore no host, neither page nor
// address yields anything, and the extractor fails. With FileHost{"example-host.net"} the caller's
// domain replaces the default one, and its subdomain "files." is accepted.
TEST(ExtractMediafireDownloadUrl, SettingsDotsMatchOnlyDots) {
  const Outcome outcome = extract("mediafireXcom/file/abc", "https://mediafireXcom/file/abc");
  EXPECT_FALSE(outcome.result);
  const Outcome other =
      extract("<a href='https://files.example-host.net/file/zz/download'>",
              "https://example-host.net/file/k7/B.bundle", FileHost{"example-host.net"});
  EXPECT_EQ(other.result, "https://files.example-host.net/file/zz/download");
}

// When every method fails, the error text is fixed and the second line shows at most the first
// 1000 bytes of the page. "..." is added only when bytes were cut, and a UTF-8 character that
// would straddle the cut is dropped whole.
TEST(ExtractMediafireDownloadUrl, GivesUpWithASampleCutOnACharacter) {
  struct SampleCase {
    const char* what;
    std::string page;
    std::string sample;
  };
  const std::string e_acute = "\xC3\xA9";
  // Worked cuts: 999 bytes plus a two-byte character would end at byte 1001, so only the 999 are
  // kept. 998 bytes plus the same character end exactly at 1000 and stay. 998 bytes plus a
  // four-byte character back off to 998.
  const SampleCase cases[] = {
      {"exactly 1000 bytes", std::string(1000, 'a'), std::string(1000, 'a')},
      {"1001 bytes", std::string(1001, 'b'), std::string(1000, 'b') + "..."},
      {"a two-byte character across the cut", std::string(999, 'c') + e_acute + "tail",
       std::string(999, 'c') + "..."},
      {"a two-byte character ending at the cut", std::string(998, 'd') + e_acute + "tail",
       std::string(998, 'd') + e_acute + "..."},
      {"a four-byte character across the cut", std::string(998, 'e') + "\xF0\x9F\x91\x9F" + "x",
       std::string(998, 'e') + "..."},
  };
  for (const SampleCase& c : cases) {
    const Outcome outcome = extract(c.page, plain);
    EXPECT_EQ(outcome.result,
              std::unexpected(std::string("Could not find MediaFire direct download URL in HTML")))
        << c.what;
    // The length line comes first and the sample line second. This assertion guards the lines[1]
    // access below.
    ASSERT_EQ(outcome.lines.size(), 2u) << c.what;
    EXPECT_EQ(outcome.lines[1], "[MediaFire] HTML sample (first 1000 chars): " + c.sample)
        << c.what;
  }
}

}  // namespace
}  // namespace torvane::download
