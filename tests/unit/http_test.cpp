// SPDX-License-Identifier: MIT
#include "core/support/http.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/helpers.h"
#include "tests/unit/local_server.h"

namespace torvane {
// A request's failure as gtest prints it.
std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text; }
}  // namespace torvane

namespace torvane::http {
namespace {

using namespace std::chrono_literals;
using test::LocalServer;

// Every test builds its client here; the default limit is test::patience, and an empty user agent
// is the case in which no User-Agent header is sent at all.
Client make_client(std::chrono::milliseconds time_limit = test::patience,
                   std::string user_agent = "") {
  auto client = Client::create({.user_agent = std::move(user_agent), .time_limit = time_limit});
  EXPECT_TRUE(client) << client.error().text;
  return std::move(*client);
}

// /hop/N?code=C answers C with a Location one hop nearer to /hop/0, which answers 200.
void add_hop_routes(httplib::Server& server) {
  // Worked example: /hop/2?code=307 answers 307 to /hop/1?code=307, which answers 307 to
  // /hop/0?code=307, which answers 200 "arrived". The code rides along in each Location so every
  // hop uses the same status; without ?code each hop is a 302.
  server.Get(R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const int left = std::stoi(request.matches[1]);
    if (left == 0) return response.set_content("arrived", "text/plain");
    const std::string code = request.has_param("code") ? request.get_param_value("code") : "302";
    response.status = std::stoi(code);
    response.set_header("Location", "/hop/" + std::to_string(left - 1) + "?code=" + code);
  });
}

TEST(HttpClient, FollowsOnlyTheFiveRedirectCodes) {
  LocalServer server;
  add_hop_routes(server.routes());
  server.start();
  const Client client = make_client();
  struct Case {
    int code;
    int expected_status;
  };
  // Only 301, 302, 303, 307 and 308 are followed to the 200 at /hop/0; for 300 and 304 to 306 the
  // client hands back the first answer unchanged, which is why its Location still names /hop/1.
  for (const Case c : {Case{301, 200},
                       {302, 200},
                       {303, 200},
                       {307, 200},
                       {308, 200},
                       {300, 300},
                       {304, 304},
                       {305, 305},
                       {306, 306}}) {
    // Each case starts two hops from /hop/0, so a followed code takes exactly two redirects.
    auto response = client.get(server.url("/hop/2?code=" + std::to_string(c.code)));
    ASSERT_TRUE(response) << c.code << ": " << response.error().text;
    EXPECT_EQ(response->status(), c.expected_status) << c.code;
    if (c.expected_status != 200) {
      EXPECT_EQ(response->header("Location"), "/hop/1?code=" + std::to_string(c.code));
    }
  }
}

TEST(HttpClient, StopsFollowingAfterTenHops) {
  LocalServer server;
  add_hop_routes(server.routes());
  server.start();
  const Client client = make_client();

  // /hop/10 needs exactly ten redirects to reach /hop/0 and /hop/11 needs eleven, so ten is the
  // last count that succeeds; the eleventh is an error rather than the 302 the client stopped at.
  auto ten = client.get(server.url("/hop/10"));
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->text(), "arrived");

  auto eleven = client.get(server.url("/hop/11"));
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.error().text.find("Too many redirects"), std::string::npos)
      << eleven.error().text;
}

TEST(HttpClient, ResolvesRelativeLocationsAndReturnsRedirectsWithoutOne) {
  LocalServer server;
  auto& routes = server.routes();
  // "../c/next" resolved against /a/b/start drops "start" and "b", giving /a/c/next; the next
  // Location is an absolute path whose query must survive, so the body reads "end 1".
  routes.Get("/a/b/start", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "../c/next");
  });
  routes.Get("/a/c/next", [](const httplib::Request&, httplib::Response& response) {
    response.status = 301;
    response.set_header("Location", "/end?x=1");
  });
  routes.Get("/end", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("end " + request.get_param_value("x"), "text/plain");
  });
  // A 302 without Location cannot be followed, so it comes back as the response itself and not as
  // an error.
  routes.Get("/nowhere",
             [](const httplib::Request&, httplib::Response& response) { response.status = 302; });
  server.start();
  const Client client = make_client();

  auto relative = client.get(server.url("/a/b/start"));
  ASSERT_TRUE(relative) << relative.error().text;
  EXPECT_EQ(relative->text(), "end 1");

  auto without_location = client.get(server.url("/nowhere"));
  ASSERT_TRUE(without_location) << without_location.error().text;
  EXPECT_EQ(without_location->status_text(), "302 Found");
}

TEST(HttpClient, StatusTextUsesTheStandardReasonPhrase) {
  LocalServer server;
  server.routes().Get(R"(/status/(\d+))",
                      [](const httplib::Request& request, httplib::Response& response) {
                        response.status = std::stoi(request.matches[1]);
                        response.set_header("Content-Length", "0");
                      });
  server.start();
  const Client client = make_client();
  struct Case {
    int code;
    std::string text;
  };
  // 599 has no standard reason phrase, so its status text is the bare number; every other case
  // gets the code followed by its phrase.
  const Case cases[] = {
      {200, "200 OK"},           {203, "203 Non-Authoritative Information"}, {404, "404 Not Found"},
      {418, "418 I'm a teapot"}, {500, "500 Internal Server Error"},         {599, "599"}};
  for (const auto& c : cases) {
    auto response = client.get(server.url("/status/" + std::to_string(c.code)));
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status(), c.code);
    EXPECT_EQ(response->status_text(), c.text);
  }
}

TEST(HttpClient, HeadersAreTextOnlyWhenEveryByteIsVisibleAscii) {
  LocalServer server;
  server.routes().Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("X-Plain", "two words");
    response.set_header("X-Tab", "a\tb");
    response.set_header("X-Latin", "caf\xE9");
    response.set_header("X-Utf8", "caf\xC3\xA9");
    response.set_header("X-Delete", "a\x7F");
    response.set_content("body", "text/plain");
  });
  server.start();
  auto response = make_client().get(server.url());
  ASSERT_TRUE(response) << response.error().text;

  EXPECT_EQ(response->header("x-plain"), "two words");
  EXPECT_EQ(response->header("X-TAB"), "a\tb");
  // A header holding any byte outside visible ASCII (the tab excepted, as X-TAB shows) is still
  // present but reads as an empty string, while a header never sent is nullopt; names match
  // without regard to case.
  EXPECT_EQ(response->header("X-Latin"), "");
  EXPECT_EQ(response->header("X-Utf8"), "");
  EXPECT_EQ(response->header("X-Delete"), "");
  EXPECT_EQ(response->header("X-Missing"), std::nullopt);
  // content_length() can fail and can be absent, hence value() before comparing with an optional;
  // the 4 is the length of "body".
  EXPECT_EQ(response->content_length().value(), std::optional<std::uint64_t>(4));
}

TEST(HttpClient, TextIsDecodedByTheDeclaredCharset) {
  struct Case {
    std::string content_type, body, text;
  };
  // Without a charset the body is read as UTF-8, and each invalid or cut-off sequence becomes one
  // EF BF BD replacement. A named charset is converted to UTF-8 whatever its case, its quotes or
  // the parameters before it, and an unknown one falls back to the UTF-8 reading.
  const std::vector<Case> cases = {
      {"text/plain", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/plain",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"text/plain; charset=utf-8", "\xE2\x82", "\xEF\xBF\xBD"},
      {"text/html; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"text/html;charset=\"windows-1252\"", "\x80", "\xE2\x82\xAC"},
      {"text/plain; format=flowed; CHARSET=Shift_JIS", "\x82\xA0", "\xE3\x81\x82"},
      {"text/plain; charset=shift_jis", "a\x82", "a\xEF\xBF\xBD"},  // cut in a character
      {"text/plain; charset=no-such-charset", "caf\xC3\xA9\xFF", "caf\xC3\xA9\xEF\xBF\xBD"},
  };
  LocalServer server;
  server.routes().Get(R"(/(\d+))",
                      [&](const httplib::Request& request, httplib::Response& response) {
                        // The digits in the path index cases, so request i gets the body and
                        // Content-Type of case i.
                        const Case& c = cases[std::stoul(request.matches[1])];
                        response.set_content(c.body, c.content_type.c_str());
                      });
  server.start();
  const Client client = make_client();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto response = client.get(server.url("/" + std::to_string(i)));
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->text(), cases[i].text) << cases[i].content_type;
  }
}

TEST(HttpClient, StreamsTheBodyInChunksAndCanStopEarly) {
  std::string big(3 * 1024 * 1024, '\0');
  // A pattern of period 251 instead of a constant byte, so a chunk that is dropped, repeated or
  // out of order makes received differ from big.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  LocalServer server;
  server.routes().Get("/big", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(big, "application/octet-stream");
  });
  server.routes().Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [](std::size_t offset, httplib::DataSink& sink) {
                                            // The provider is called at offsets 0, 100000 and
                                            // 200000, writing 100000 bytes each time, and ends at
                                            // 300000; no Content-Length is sent, so content_length
                                            // is an empty optional.
                                            if (offset < 300000) {
                                              const std::string part(100000, 'x');
                                              sink.write(part.data(), part.size());
                                            } else {
                                              sink.done();
                                            }
                                            return true;
                                          });
  });
  server.start();
  const Client client = make_client();

  auto whole = client.get(server.url("/big"));
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->content_length().value(), std::optional<std::uint64_t>(big.size()));
  std::string received;
  int chunks = 0;
  // With 3 MiB of body, more than one call shows that the body arrives in pieces and not as one
  // buffer.
  const auto outcome = whole->stream([&](std::span<const char> chunk) {
    received.append(chunk.data(), chunk.size());
    ++chunks;
    return true;
  });
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(*outcome, Response::Outcome::completed);
  EXPECT_TRUE(received == big);
  EXPECT_GT(chunks, 1);
  // stream consumed the body, so text must fail afterwards.
  EXPECT_FALSE(whole->text()) << "the body can be read only once";

  auto chunked = client.get(server.url("/chunked"));
  ASSERT_TRUE(chunked) << chunked.error().text;
  EXPECT_EQ(chunked->content_length().value(), std::optional<std::uint64_t>());
  std::size_t bytes = 0;
  ASSERT_TRUE(chunked->stream([&](std::span<const char> chunk) {
    bytes += chunk.size();
    return true;
  }));
  EXPECT_EQ(bytes, 300000u);

  auto stopped = client.get(server.url("/big"));
  ASSERT_TRUE(stopped) << stopped.error().text;
  int calls = 0;
  // The callback returns true on its first call (calls becomes 1) and false on its second, so the
  // outcome is stopped and no third call follows.
  const auto stop = stopped->stream([&](std::span<const char>) { return ++calls < 2; });
  ASSERT_TRUE(stop) << stop.error().text;
  EXPECT_EQ(*stop, Response::Outcome::stopped);
  EXPECT_EQ(calls, 2);
}

TEST(HttpClient, SendsTheUserAgentOnlyWhenSet) {
  LocalServer server;
  server.routes().Get("/", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(
        request.has_header("User-Agent") ? request.get_header_value("User-Agent") : "(none)",
        "text/plain");
  });
  server.start();
  auto named = make_client(test::patience, "Torvane-Test/1.0").get(server.url());
  ASSERT_TRUE(named) << named.error().text;
  EXPECT_EQ(named->text(), "Torvane-Test/1.0");
  auto anonymous = make_client().get(server.url());
  ASSERT_TRUE(anonymous) << anonymous.error().text;
  EXPECT_EQ(anonymous->text(), "(none)");
}

TEST(HttpClient, TimeLimitSeparatesNoAnswerFromAStalledBody) {
  LocalServer server;
  // The /silent handler holds instead of answering, so not even the head arrives and get itself
  // times out under the 400 ms limit.
  server.routes().Get("/silent",
                      [&](const httplib::Request&, httplib::Response&) { server.hold(); });
  server.routes().Get("/stall", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain",
                                          [&](std::size_t offset, httplib::DataSink& sink) {
                                            // The first call sends "partial" and the next holds,
                                            // so the head and seven bytes arrive but the body
                                            // never ends: get succeeds with 200, and only reading
                                            // the body runs into the limit.
                                            if (offset == 0) return sink.write("partial", 7);
                                            server.hold();
                                            return false;
                                          });
  });
  server.start();
  auto silent = make_client(400ms).get(server.url("/silent"));
  ASSERT_FALSE(silent);
  EXPECT_NE(silent.error().text.find("timed out"), std::string::npos) << silent.error().text;

  // The head of a stalling answer must come within the limit even on a loaded machine,
  // so the limit is generous here; only the body runs into it.
  const Client client = make_client(test::stall_limit(2s));
  auto for_text = client.get(server.url("/stall"));
  ASSERT_TRUE(for_text) << for_text.error().text;
  EXPECT_EQ(for_text->status(), 200);
  const auto text = for_text->text();
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().text.find("timed out"), std::string::npos) << text.error().text;

  auto for_stream = client.get(server.url("/stall"));
  ASSERT_TRUE(for_stream) << for_stream.error().text;
  std::string received;
  const auto streamed = for_stream->stream([&](std::span<const char> chunk) {
    received.append(chunk.data(), chunk.size());
    return true;
  });
  ASSERT_FALSE(streamed);
  EXPECT_NE(streamed.error().text.find("timed out"), std::string::npos) << streamed.error().text;
  // stream passes on what arrived before the stall and only then reports the time-out.
  EXPECT_EQ(received, "partial");
}

TEST(HttpClient, FailsWhenNoAnswerCanCome) {
  // A port with nothing listening, so the connection is refused.
  const int closed_port = test::unused_port();
  LocalServer server;
  server.routes().Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "file:///etc/passwd");
  });
  server.start();
  const Client client = make_client();
  // An empty URL, a refused connection, a file: URL and a redirect to a file: URL must each fail;
  // the last shows that a redirect to a scheme other than HTTP is an error, neither followed nor
  // returned.
  for (const std::string& url :
       {std::string(), "http://127.0.0.1:" + std::to_string(closed_port) + "/",
        std::string("file:///etc/passwd"), server.url("/to-file")}) {
    const auto response = client.get(url);
    ASSERT_FALSE(response) << url;
    // None of these may end by waiting out the limit: each fails with its own error, whose text
    // never says "timed out".
    EXPECT_EQ(response.error().text.find("timed out"), std::string::npos) << response.error().text;
  }
}

// Three ways a body can be empty: Content-Length 0, a 204 with no body, and a chunked body that
// ends at once.
TEST(HttpClient, EmptyBodiesAreBodiesOfZeroBytes) {
  LocalServer server;
  server.routes().Get("/length-zero", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("", "text/html");
  });
  server.routes().Get("/no-content", [](const httplib::Request&, httplib::Response& response) {
    response.status = 204;
  });
  server.routes().Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/html", [](std::size_t, httplib::DataSink& sink) {
      sink.done();
      return true;
    });
  });
  server.start();
  const Client client = make_client();
  for (const char* path : {"/length-zero", "/no-content", "/chunked"}) {
    auto for_text = client.get(server.url(path));
    ASSERT_TRUE(for_text) << path << ": " << for_text.error().text;
    const auto text = for_text->text();
    ASSERT_TRUE(text) << path << ": " << text.error().text;
    EXPECT_EQ(*text, "") << path;

    auto for_stream = client.get(server.url(path));
    ASSERT_TRUE(for_stream) << path << ": " << for_stream.error().text;
    int chunks = 0;
    const auto streamed = for_stream->stream([&](std::span<const char> chunk) {
      // Only non-empty chunks are counted, so the callback may see an empty span but must never
      // receive a byte.
      chunks += chunk.empty() ? 0 : 1;
      return true;
    });
    ASSERT_TRUE(streamed) << path << ": " << streamed.error().text;
    EXPECT_EQ(*streamed, Response::Outcome::completed) << path;
    EXPECT_EQ(chunks, 0) << path;
  }
}

TEST(HttpClient, TextReadsAtMostTheMaximumPageSize) {
  // The body of /N is N bytes, sent with its length or, under /chunked/N, without.
  LocalServer server;
  server.routes().Get(
      R"(/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(std::string(std::stoul(request.matches[1]), 'x'), "text/html");
      });
  server.routes().Get(
      R"(/chunked/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        const std::size_t size = std::stoul(request.matches[1]);
        response.set_chunked_content_provider(
            "text/html", [size](std::size_t offset, httplib::DataSink& sink) {
              if (offset >= size) {
                sink.done();
                return true;
              }
              // Each call writes at most 1 MiB (1 << 20), so 16 MiB + 1 arrives as sixteen full
              // pieces, then one byte, then done.
              const std::string part(std::min<std::size_t>(size - offset, 1 << 20), 'x');
              return sink.write(part.data(), part.size());
            });
      });
  server.start();
  const Client client = make_client();
  struct Case {
    std::string path;
    bool fits;
  };
  // 16 MiB is 16777216 bytes: a body of exactly that size is read, and one byte more fails,
  // whether or not its length was announced. The chunked cases carry no length, so the limit must
  // be applied while reading.
  constexpr std::size_t sixteen_mib = 16 * 1024 * 1024;
  const std::string limit = std::to_string(sixteen_mib);
  const std::string over = std::to_string(sixteen_mib + 1);
  for (const Case& c : {Case{"/" + limit, true},
                        {"/chunked/" + limit, true},
                        {"/" + over, false},
                        {"/chunked/" + over, false}}) {
    auto response = client.get(server.url(c.path));
    ASSERT_TRUE(response) << c.path << ": " << response.error().text;
    const auto text = response->text();
    if (c.fits) {
      ASSERT_TRUE(text) << c.path << ": " << text.error().text;
      EXPECT_EQ(text->size(), sixteen_mib) << c.path;
    } else {
      ASSERT_FALSE(text) << c.path;
      EXPECT_EQ(text.error(), "Page too large (over 16 MiB)") << c.path;
    }
  }
}

TEST(HostWithin, JudgesTheParsedHostOnly) {
  struct Case {
    std::string_view url;
    bool within;
  };
  // Only the host parsed from the URL counts, compared without case and with the port ignored; it
  // must equal the domain or end in a dot plus the domain, so evildownload and .evil.net fail. The
  // domain in a path, query or user info does not count, and an address with user info is rejected
  // even when its host matches.
  for (const Case c : {Case{"https://download.example.com/abc/file.zip", true},
                       {"http://download1234.download.example.com/x", true},
                       {"https://DOWNLOAD.Example.COM:8443/x", true},
                       {"https://download.example.com", true},
                       {"http://download.example.com@127.0.0.1/", false},
                       {"http://user:pw@download.example.com/", false},
                       {"http://127.0.0.1/?download.example.com", false},
                       {"http://127.0.0.1/download.example.com/x", false},
                       {"http://evildownload.example.com/", false},
                       {"http://download.example.com.evil.net/", false},
                       {"http://example.com/", false},
                       {"not an address", false}}) {
    EXPECT_EQ(host_within(c.url, "download.example.com"), c.within) << c.url;
  }
}

TEST(EncodePathSegment, EscapesWhatMayNotStandInAPath) {
  struct Case {
    std::string_view text, encoded;
  };
  // Letters, digits, - _ . ~ and ( ) + stay as they are; space, / ? #, the listed punctuation, [
  // ], tab and each byte of non-ASCII text become %XX in upper-case hex. A % already followed by
  // two hex digits is kept, so "already%20escaped" is unchanged, while any other % becomes %25.
  for (const Case c : {Case{"Boots Pack v2.zip", "Boots%20Pack%20v2.zip"},
                       {"plain-name_1.0~a.bundle", "plain-name_1.0~a.bundle"},
                       {"a/b?c#d", "a%2Fb%3Fc%23d"},
                       {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
                       {"caf\xC3\xA9\t", "caf%C3%A9%09"},
                       {"already%20escaped", "already%20escaped"},
                       {"100% sure %zz", "100%25%20sure%20%25zz"},
                       {"(1)+[x]", "(1)+%5Bx%5D"}}) {
    EXPECT_EQ(encode_path_segment(c.text), c.encoded) << c.text;
  }
}

}  // namespace
}  // namespace torvane::http
