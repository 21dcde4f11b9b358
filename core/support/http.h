// SPDX-License-Identifier: MIT
// A small HTTP(S) client over libcurl: one GET at a time, the answer's head first, then
// its body as text or as a stream of chunks, so callers can tell a request that got no
// answer from a body that failed half-way.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/support/errors.h"

namespace torvane::http {

struct Options {
  // Sent as User-Agent; empty sends none.
  std::string user_agent;
  // Whole request, from connecting until the body has been read completely, across the
  // redirects the client follows.
  std::chrono::milliseconds time_limit{std::chrono::seconds(30)};
  // 301, 302, 303, 307 and 308 are followed by the client up to this many hops; other
  // redirect-class answers come back as responses.
  int redirect_limit = 10;
  // libcurl's receive buffer; large buffers keep fast downloads cheap.
  std::size_t receive_buffer = 512 * 1024;
  // Asked with the address a redirect leads to before the client follows it; false ends
  // the request with an error naming that address.
  std::function<bool(std::string_view)> allow_redirect{};
  // Asked several times a second while a request waits or reads; false ends the request
  // with an error, so that a stalled transfer can be stopped from outside.
  std::function<bool()> keep_going{};
};

// The most of a body that bytes() and text() hold in memory.
inline constexpr std::size_t page_limit = 16 * 1024 * 1024;
inline constexpr std::string_view page_too_large = "Page too large (over 16 MiB)";
inline constexpr std::string_view length_too_large = "Declared length does not fit in 64 bits";

class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  // "404 Not Found": the code and its standard reason phrase.
  std::string status_text() const;
  // The header's value as text when every byte is visible ASCII, a space or a tab; the
  // empty text otherwise; nullopt when the answer has no such header. Names compare
  // without case.
  std::optional<std::string> header(std::string_view name) const;
  // The declared Content-Length, if any; a length that does not fit in 64 bits fails with
  // length_too_large rather than counting as no length.
  std::expected<std::optional<std::uint64_t>, Error> content_length() const;

  // The whole body as it came. Fails with the client's description, or with
  // page_too_large once the body passes page_limit: a page is held in memory whole, and
  // an endless answer must not grow the program without bound. The body can be read
  // once, by bytes(), text() or stream().
  std::expected<std::string, Error> bytes();

  // bytes() decoded by the declared charset (UTF-8 when none or unknown); invalid
  // sequences become U+FFFD.
  std::expected<std::string, Error> text();

  // Hands every chunk of the body to `on_chunk` in arrival order. `on_chunk` returns false
  // to stop (the stream then answers `stopped`). A failed read or the time limit gives the
  // client's description.
  enum class Outcome { completed, stopped };
  std::expected<Outcome, Error> stream(const std::function<bool(std::span<const char>)>& on_chunk);

  struct Transfer;

 private:
  friend class Client;
  explicit Response(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

class Client {
 public:
  // Fails with libcurl's description when it cannot be set up.
  static std::expected<Client, Error> create(Options options);

  // Sends the request, with `headers` ("Name: value") added to it and to the redirects the
  // client follows, and waits for the head of the final answer. Fails with the client's
  // description when no answer comes: of kind `unreachable` when no connection to the
  // address could be made at all (no such host, refused, no route, time-out while
  // connecting), of kind `other` when a server answered, but wrongly.
  std::expected<Response, Error> get(std::string_view url,
                                     std::span<const std::string> headers = {}) const;

 private:
  explicit Client(Options options) : options_(std::move(options)) {}
  Options options_;
};

// True when the address parses, carries no user-info part, and its host is `domain` or
// ends with "." + `domain` (without regard to case). A page's link is judged by where it
// really leads, not by what its text mentions.
bool host_within(std::string_view url, std::string_view domain);

// An http or https address in the form it is fetched in: spaces and bytes an address cannot
// carry are percent-encoded, and an internationalised host is in its ASCII (IDNA) form.
struct WebAddress {
  std::string url;
  // Shown to the player before anything is fetched. The ASCII form makes a look-alike
  // ("еxample.org" with a Cyrillic letter) read as the other host it is (xn--...).
  std::string host;
};

enum class AddressFault {
  // Another scheme, no host, or not an address at all.
  not_web,
  // A user-info part, which could make "trusted.example@elsewhere" look like trusted.example.
  user_name,
};

inline constexpr std::string_view user_name_text = "An address with a user name cannot be used";

// The one test of what counts as a web address, for everything that fetches or opens one.
std::expected<WebAddress, AddressFault> web_address(std::string_view text);

// `text` with its %XX escapes decoded. Fails on a broken escape or a decoded control
// character: a NUL or a line break could hide part of a value from the player.
std::optional<std::string> percent_decode(std::string_view text);

// `text` as one path segment of an address: bytes that may not stand in a URL path
// (white space, controls, non-ASCII, "/", "?", "#", quotes and the like) become %XX,
// while an escape already present ("%20") is kept as it is.
std::string encode_path_segment(std::string_view text);

}  // namespace torvane::http
