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

namespace torvane::http {

struct Settings {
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
};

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
  // The declared Content-Length, if any.
  std::optional<std::uint64_t> content_length() const;

  // The whole body decoded by the declared charset (UTF-8 when none or unknown); invalid
  // sequences become U+FFFD. Fails with the client's description. The body can be read
  // once, by text() or by stream().
  std::expected<std::string, std::string> text();

  // Hands every chunk of the body to `on_chunk` in arrival order. `on_chunk` returns false
  // to stop (the stream then answers `stopped`). A failed read or the time limit gives the
  // client's description.
  enum class Outcome { completed, stopped };
  std::expected<Outcome, std::string> stream(
      const std::function<bool(std::span<const char>)>& on_chunk);

  struct Transfer;

 private:
  friend class Client;
  explicit Response(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

class Client {
 public:
  // Fails with libcurl's description when it cannot be set up.
  static std::expected<Client, std::string> create(Settings settings);

  // Sends the request and waits for the head of the final answer (after the followed
  // redirects). Fails with the client's description when no answer comes.
  std::expected<Response, std::string> get(std::string_view url) const;

 private:
  explicit Client(Settings settings) : settings_(std::move(settings)) {}
  Settings settings_;
};

}  // namespace torvane::http
