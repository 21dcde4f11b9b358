// SPDX-License-Identifier: MIT
#include "core/support/http.h"

#include <curl/curl.h>
#include <iconv.h>
#include <idn2.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <utility>
#include <vector>

#include "core/support/text.h"

namespace torvane::http {
namespace {

using Clock = std::chrono::steady_clock;

// Hands the easy handle back to libcurl when the owning unique_ptr goes; each of the four deleters
// pairs one libcurl allocator with its matching cleanup call.
struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// How long one wait for the socket may last, and so how late a stop request is noticed.
constexpr int poll_interval_ms = 200;

// Folds only ASCII A to Z, which is all that HTTP names and charset labels need;
// std::ranges::equal answers false as soon as the lengths differ.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Strips CR and LF as well as blanks, so a header line arriving with its CRLF still attached comes
// back bare.
std::string_view trim_http_space(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Accepts printable ASCII and tab only; a byte of 0x80 or more fails too, since a signed char
// holding it is negative.
bool is_header_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

// Succeeds only when every character is a digit: from_chars takes no sign or blank, and a value
// past 2^64-1 gives result_out_of_range, so "18446744073709551616" yields nothing, as do "", "+5"
// and "12 ".
std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// Reason phrases for status_text, searched linearly by status code.
constexpr std::pair<int, std::string_view> reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Nothing for a code missing from the table, such as 299, so status_text then shows the bare
// number.
std::optional<std::string_view> reason_phrase(int status) {
  const auto found =
      std::ranges::find(reason_phrases, status, &std::pair<int, std::string_view>::first);
  if (found == std::end(reason_phrases)) return std::nullopt;
  return found->second;
}

// 300, 304 and 305 are not in this list, so Client::get returns them to the caller as they are.
bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The charset parameter of a Content-Type value, without quotes.
std::optional<std::string> declared_charset(std::string_view content_type) {
  // The text before the first ';' is the media type and is skipped; each pass then looks at the
  // next parameter alone, up to the following ';'.
  while (!content_type.empty()) {
    const auto semicolon = content_type.find(';');
    if (semicolon == std::string_view::npos) break;
    content_type.remove_prefix(semicolon + 1);
    const auto param = trim_http_space(content_type.substr(0, content_type.find(';')));
    const auto equals = param.find('=');
    // A parameter without '=' is ignored rather than ending the search.
    if (equals == std::string_view::npos) continue;
    if (!equals_ignoring_case(trim_http_space(param.substr(0, equals)), "charset")) continue;
    auto value = trim_http_space(param.substr(equals + 1));
    // The quotes are stripped only when both are there, so "text/html; charset=\"koi8-r\"" gives
    // koi8-r while a lone opening quote is kept.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

// Appended in place of each byte sequence the converter rejects.
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Converts `bytes` from `charset` to UTF-8 with iconv, putting U+FFFD where the input
// is not valid in that charset. Nothing when iconv does not know the charset.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset) {
  // iconv_open fails for a charset name it does not know; the caller then falls back to
  // lossy_utf8.
  const iconv_t converter = iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // Output is collected in 64 KiB pieces: E2BIG only means this buffer filled, so the loop empties
  // it into `out` and carries on from where iconv stopped.
  std::vector<char> buffer(64 * 1024);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* next = buffer.data();
    std::size_t out_left = buffer.size();
    const std::size_t result = iconv(converter, &in, &in_left, &next, &out_left);
    out.append(buffer.data(), next);
    // A result other than -1 means iconv consumed all that was left.
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    out += replacement_character;
    if (errno == EINVAL) break;  // truncated sequence at the end of the body
    // On EILSEQ the one offending byte is stepped over, so conversion resumes on the next byte and
    // each rejected byte gets its own replacement.
    ++in, --in_left;
  }
  char* next = buffer.data();
  std::size_t out_left = buffer.size();
  // A call with no input writes out any shift sequence a stateful charset still owes before the
  // converter is closed.
  iconv(converter, nullptr, nullptr, &next, &out_left);
  out.append(buffer.data(), next);
  iconv_close(converter);
  return out;
}

// Labels naming UTF-8 skip iconv; an unknown charset also ends in lossy_utf8, so a body always
// decodes to something.
std::string decode_body(std::string_view bytes, const std::optional<std::string>& charset) {
  if (charset && !equals_ignoring_case(*charset, "utf-8") &&
      !equals_ignoring_case(*charset, "utf8")) {
    if (auto converted = convert_to_utf8(bytes, *charset)) return std::move(*converted);
  }
  return lossy_utf8(bytes);
}

}  // namespace

// One request's libcurl handles and what its callbacks have seen. It sits on the heap
// because the callbacks hold its address.
struct Response::Transfer {
  // Each request gets its own multi handle holding just this easy handle, so pump can drive and
  // wait on this one transfer alone.
  std::unique_ptr<CURLM, CurlMultiDeleter> multi{curl_multi_init()};
  std::unique_ptr<CURL, CurlEasyDeleter> easy{curl_easy_init()};
  // Must outlive the transfer, because libcurl keeps the list pointer given through
  // CURLOPT_HTTPHEADER rather than a copy.
  std::unique_ptr<curl_slist, CurlListDeleter> request_headers;
  std::function<bool()> keep_going;
  // libcurl writes its detailed message here when a call fails; describe prefers it to the generic
  // text for the code.
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Stays 0 until a status line with three parseable digits arrives.
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // Set by the blank line ending the final head; header lines after it are chunked trailers and
  // are dropped.
  bool head_complete = false;

  // The body goes to `sink` while a reader is attached; without one, the write callback
  // pauses the transfer and libcurl keeps the data until a reader comes.
  const std::function<bool(std::span<const char>)>* sink = nullptr;
  // Tells a reader's deliberate stop apart from a real failure, since both end the transfer with
  // an error result from libcurl.
  bool stopped_by_reader = false;
  bool body_taken = false;

  // Set, together with `result`, from libcurl's done message in pump.
  bool finished = false;
  CURLcode result = CURLE_OK;

  std::string describe(CURLcode code) const {
    return error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
  }

  void on_header_line(std::string_view line) {
    if (head_complete) return;  // trailers of a chunked body
    // Each status line starts a new head, so headers from an earlier interim head are cleared. For
    // "HTTP/1.1 200 OK" the first space is at 8 and the three characters after it give 200.
    if (line.starts_with("HTTP/")) {
      headers.clear();
      const auto space = line.find(' ');
      const auto code =
          space == std::string_view::npos ? std::string_view() : line.substr(space + 1, 3);
      status = static_cast<int>(parse_decimal(code).value_or(0));
      return;
    }
    if (trim_http_space(line).empty()) {
      // A 1xx head is followed by the real one.
      if (status >= 200 || status == 0) head_complete = true;
      return;
    }
    const auto colon = line.find(':');
    // Lines without a colon are skipped; the name is kept as sent and only the value is trimmed.
    if (colon == std::string_view::npos) return;
    headers.emplace_back(std::string(line.substr(0, colon)),
                         std::string(trim_http_space(line.substr(colon + 1))));
  }

  static std::size_t header_callback(char* data, std::size_t, std::size_t length, void* self) {
    static_cast<Transfer*>(self)->on_header_line(std::string_view(data, length));
    // Returning the full length tells libcurl the line was taken; any other count would abort the
    // transfer.
    return length;
  }

  static std::size_t write_callback(char* data, std::size_t, std::size_t length, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    // CURL_WRITEFUNC_PAUSE makes libcurl keep this chunk and stop reading from the socket, so the
    // body waits unread while the head is examined.
    if (transfer.sink == nullptr) return CURL_WRITEFUNC_PAUSE;
    if (!(*transfer.sink)(std::span<const char>(data, length))) {
      transfer.stopped_by_reader = true;
      // Returning 0 makes libcurl end the transfer with a write error, which read_body reports as
      // Outcome::stopped because this flag is checked first.
      return 0;
    }
    return length;
  }

  static int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& transfer = *static_cast<Transfer*>(self);
    // A nonzero answer aborts the transfer with CURLE_ABORTED_BY_CALLBACK; with no keep_going it
    // always answers 0.
    return transfer.keep_going && !transfer.keep_going() ? 1 : 0;
  }

  // Returns the first header with the name, compared without case, as a pointer into `headers`,
  // valid until the next head clears them.
  const std::string* find_header(std::string_view name) const {
    const auto found = std::ranges::find_if(
        headers, [&](const auto& header) { return equals_ignoring_case(header.first, name); });
    return found == headers.end() ? nullptr : &found->second;
  }

  std::expected<void, Error> start(const Options& options, const std::string& url,
                                   std::span<const std::string> extra_headers,
                                   Clock::time_point deadline) {
    if (!multi || !easy) return std::unexpected("Failed to initialise libcurl");
    for (const std::string& line : extra_headers) {
      // curl_slist_append returns the head of the list and leaves it unchanged on failure, so a
      // failed append still leaves the earlier lines owned here.
      curl_slist* appended = curl_slist_append(request_headers.get(), line.c_str());
      if (!appended) return std::unexpected("Failed to add a request header");
      // The returned head is normally the pointer already held, so it is released first; resetting
      // straight to the same pointer would free the list that is still in use.
      static_cast<void>(request_headers.release());
      request_headers.reset(appended);
    }
    // The deadline is shared by all hops of one Client::get, so each hop gets only what is left of
    // the time limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // At least 1 ms, because 0 means no timeout at all to libcurl, which would let a hop that
    // starts past the deadline run without a limit.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<long>(1, left.count())));
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(options.receive_buffer));
    // Keeps a proxy's CONNECT reply out of the header callback, so on_header_line sees only the
    // server's heads.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!options.user_agent.empty())
      curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    if (request_headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, request_headers.get());
    // The progress callback is installed only when a stop check exists; CURLOPT_NOPROGRESS must be
    // turned off or libcurl never calls it.
    if (options.keep_going) {
      keep_going = options.keep_going;
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::progress_callback);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLMcode added = curl_multi_add_handle(multi.get(), handle);
    if (added != CURLM_OK) return std::unexpected(curl_multi_strerror(added));
    return {};
  }

  // Lets libcurl move the transfer on; then, unless `done` holds, waits for the socket
  // (or libcurl's next timer) once.
  template <typename Done>
  std::expected<void, Error> pump(Done done) {
    int running = 0;
    // curl_multi_perform does the pending work without blocking, and calls the header, write and
    // progress callbacks along the way.
    CURLMcode code = curl_multi_perform(multi.get(), &running);
    if (code != CURLM_OK) return std::unexpected(curl_multi_strerror(code));
    int queued = 0;
    // Drains every queued message; only CURLMSG_DONE matters, and it carries the transfer's final
    // result.
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      finished = true;
      result = message->data.result;
    }
    // When the caller's condition already holds, such as the head being in while the body is
    // paused, there is nothing to wait for and it returns at once.
    if (finished || done()) return {};
    // Waits at most poll_interval_ms, so a stop request is noticed within that time even on a
    // silent connection.
    code = curl_multi_poll(multi.get(), nullptr, 0, poll_interval_ms, nullptr);
    if (code != CURLM_OK) return std::unexpected(curl_multi_strerror(code));
    return {};
  }

  // Whether the request ended before any connection to the server was made.
  bool never_connected() const {
    if (result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY ||
        result == CURLE_COULDNT_CONNECT) {
      return true;
    }
    curl_off_t connected_after = 0;
    // On a timeout or a stop, a connect time of 0 shows that no connection was ever established.
    return (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_ABORTED_BY_CALLBACK) &&
           curl_easy_getinfo(easy.get(), CURLINFO_CONNECT_TIME_T, &connected_after) == CURLE_OK &&
           connected_after == 0;
  }

  std::expected<void, Error> wait_for_head() {
    // Without a reader attached the write callback pauses at the first body byte, so this loop
    // ends once the head is in, without reading the body.
    while (!head_complete && !finished) {
      if (auto pumped = pump([&] { return head_complete; }); !pumped)
        return std::unexpected(Error(std::move(pumped.error())));
    }
    // A body cut right after the head still gives an answer; reading the body then fails.
    if (finished && result != CURLE_OK && !head_complete) {
      return std::unexpected(
          Error(never_connected() ? ErrorKind::unreachable : ErrorKind::other, describe(result)));
    }
    // Covers a finished transfer, or a head, that brought no parseable status line.
    if (status == 0) return std::unexpected(Error("The server sent no HTTP status line"));
    return {};
  }

  std::expected<void, Error> deliver_body() {
    // An empty body can end the transfer together with the head; there is nothing to
    // resume then, and libcurl refuses to resume a transfer that has ended.
    if (!finished) {
      // Resuming can call the write callback straight away with the data libcurl held back, so a
      // reader that refuses it makes this call fail; that case is a stop, not an error.
      const CURLcode resumed = curl_easy_pause(easy.get(), CURLPAUSE_CONT);
      if (resumed != CURLE_OK && !stopped_by_reader) return std::unexpected(describe(resumed));
    }
    // The loop runs until libcurl reports the end, or until the reader refuses a chunk.
    while (!finished && !stopped_by_reader) {
      if (auto pumped = pump([&] { return stopped_by_reader; }); !pumped) return pumped;
    }
    return {};
  }

  std::expected<Response::Outcome, Error> read_body(
      const std::function<bool(std::span<const char>)>& on_chunk) {
    // The body can be delivered only once, since libcurl does not keep what it has already passed
    // on.
    if (body_taken) return std::unexpected("The response body has already been read");
    body_taken = true;
    sink = &on_chunk;
    auto delivered = deliver_body();
    // Cleared before returning, because `on_chunk` belongs to the caller; any later write would
    // then pause instead of calling a dangling reader.
    sink = nullptr;
    if (!delivered) return std::unexpected(std::move(delivered.error()));
    if (stopped_by_reader) return Response::Outcome::stopped;
    if (result != CURLE_OK) return std::unexpected(describe(result));
    return Response::Outcome::completed;
  }

  ~Transfer() {
    // The easy handle must leave the multi handle before either is cleaned up; the members are
    // then destroyed in reverse order, easy before multi.
    if (multi && easy) curl_multi_remove_handle(multi.get(), easy.get());
  }
};

// These are defined here, where Transfer is a complete type, because the unique_ptr that owns it
// needs that to move and destroy it.
Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const {
  return transfer_->status;
}

// For example "404 Not Found", or just "299" for a code the table lacks.
std::string Response::status_text() const {
  std::string text = std::to_string(transfer_->status);
  if (const auto reason = reason_phrase(transfer_->status)) text.append(" ").append(*reason);
  return text;
}

// A header holding control characters or non-ASCII bytes gives an empty string, not nothing, so
// its presence can still be seen.
std::optional<std::string> Response::header(std::string_view name) const {
  const std::string* value = transfer_->find_header(name);
  if (!value) return std::nullopt;
  return is_header_text(*value) ? *value : std::string();
}

std::expected<std::optional<std::uint64_t>, Error> Response::content_length() const {
  // A chunked body's length is unknown whatever Content-Length says.
  if (transfer_->find_header("Transfer-Encoding")) return std::nullopt;
  const std::string* value = transfer_->find_header("Content-Length");
  if (!value) return std::nullopt;
  // A value of all digits that fails to parse can only have overflowed, and becomes
  // length_too_large; any other malformed value counts as an unknown length.
  const auto parsed = parse_decimal(*value);
  const bool all_digits =
      !value->empty() && std::ranges::all_of(*value, [](char c) { return c >= '0' && c <= '9'; });
  if (!parsed && all_digits) return std::unexpected(std::string(length_too_large));
  return parsed;
}

std::expected<std::string, Error> Response::bytes() {
  const auto length = content_length();
  // Fails before reading when the length overflows or is declared above page_limit; an unknown
  // length is treated as 0 here and then limited while reading.
  if (!length || length->value_or(0) > page_limit)
    return std::unexpected(std::string(page_too_large));
  std::string body;
  const std::function<bool(std::span<const char>)> append = [&](std::span<const char> chunk) {
    // Written as a subtraction so the check cannot overflow; a chunk that would take the body past
    // page_limit stops the read, which is reported as page_too_large.
    if (chunk.size() > page_limit - body.size()) return false;
    body.append(chunk.data(), chunk.size());
    return true;
  };
  const auto read = transfer_->read_body(append);
  if (!read) return std::unexpected(read.error());
  if (*read == Outcome::stopped) return std::unexpected(std::string(page_too_large));
  return body;
}

std::expected<std::string, Error> Response::text() {
  const auto body = bytes();
  if (!body) return body;
  const std::string* content_type = transfer_->find_header("Content-Type");
  // Without a Content-Type header, or without a charset in it, the body goes to lossy_utf8.
  return decode_body(*body, content_type ? declared_charset(*content_type) : std::nullopt);
}

std::expected<Response::Outcome, Error> Response::stream(
    const std::function<bool(std::span<const char>)>& on_chunk) {
  return transfer_->read_body(on_chunk);
}

std::expected<Client, Error> Client::create(Options options) {
  // The function-local static runs curl_global_init once across all threads; its result is kept,
  // so a failure is reported again on every later call.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) return std::unexpected(curl_easy_strerror(initialised));
  return Client(std::move(options));
}

std::expected<Response, Error> Client::get(std::string_view url,
                                           std::span<const std::string> headers) const {
  // One deadline for the whole chain, so redirects cannot stretch the time limit.
  const auto deadline = Clock::now() + options_.time_limit;
  std::string current(url);
  for (int hops = 0;; ++hops) {
    // Every hop opens a fresh transfer; the one for the previous hop is released when the loop
    // moves on.
    auto transfer = std::make_unique<Response::Transfer>();
    if (auto started = transfer->start(options_, current, headers, deadline); !started)
      return std::unexpected(Error(std::move(started.error())));
    if (auto head = transfer->wait_for_head(); !head) {
      // Past the first hop a server has answered: whatever fails after it is its fault.
      if (hops > 0) head.error().kind = ErrorKind::other;
      return std::unexpected(std::move(head.error()));
    }
    // A non-redirect answer, or a redirect without Location, is handed to the caller with its body
    // still unread.
    if (!is_followed_redirect(transfer->status)) return Response(std::move(transfer));
    const std::string* location = transfer->find_header("Location");
    if (!location) return Response(std::move(transfer));

    std::unique_ptr<CURLU, CurlUrlDeleter> resolved(curl_url());
    if (!resolved || curl_url_set(resolved.get(), CURLUPART_URL, current.c_str(), 0) != CURLUE_OK ||
        curl_url_set(resolved.get(), CURLUPART_URL, location->c_str(), 0) != CURLUE_OK) {
      // A Location that cannot be resolved is not an error: the redirect response itself is
      // returned.
      return Response(std::move(transfer));
    }
    // Checked only after a redirect would be followed: with a limit of 2, hops 0 and 1 follow and
    // a third redirect fails, and with 0 the first one fails.
    if (hops == options_.redirect_limit)
      return std::unexpected(Error("Too many redirects (more than " +
                                   std::to_string(options_.redirect_limit) + ") starting at " +
                                   std::string(url)));
    char* next = nullptr;
    curl_url_get(resolved.get(), CURLUPART_URL, &next, 0);
    current = next;
    curl_free(next);
    // allow_redirect sees the resolved absolute address before any request goes to it.
    if (options_.allow_redirect && !options_.allow_redirect(current))
      return std::unexpected("Refused to follow a redirect to " + current);
  }
}

namespace {

// An address taken apart by libcurl's own parser, so that what is judged is what the client
// would connect to.
class ParsedUrl {
 public:
  // A handle that libcurl refuses to parse is dropped, so valid() then answers false and no other
  // member should be called.
  ParsedUrl(std::string_view url, unsigned int flags) : handle_(curl_url()) {
    if (handle_ &&
        curl_url_set(handle_.get(), CURLUPART_URL, std::string(url).c_str(), flags) != CURLUE_OK) {
      handle_.reset();
    }
  }
  bool valid() const { return handle_ != nullptr; }
  // Nothing when the address lacks that part, for example no password.
  std::optional<std::string> part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_url_get(handle_.get(), which, &value, 0) != CURLUE_OK) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
  }
  bool has_user_info() const { return part(CURLUPART_USER) || part(CURLUPART_PASSWORD); }
  bool set(CURLUPart which, const std::string& value) const {
    return curl_url_set(handle_.get(), which, value.c_str(), 0) == CURLUE_OK;
  }

 private:
  std::unique_ptr<CURLU, CurlUrlDeleter> handle_;
};

}  // namespace

// User info is refused outright, since it could make the text before '@' look like the host.
bool host_within(std::string_view url, std::string_view domain) {
  const ParsedUrl parsed(url, CURLU_ALLOW_SPACE);
  if (!parsed.valid() || parsed.has_user_info()) return false;
  const auto host = parsed.part(CURLUPART_HOST);
  if (!host || domain.empty()) return false;
  if (equals_ignoring_case(*host, domain)) return true;
  // A subdomain must meet the domain at a dot: for host files.example.org and domain example.org
  // the character before the last 11 is '.', while for badexample.org it is 'd'.
  return host->size() > domain.size() && (*host)[host->size() - domain.size() - 1] == '.' &&
         equals_ignoring_case(std::string_view(*host).substr(host->size() - domain.size()), domain);
}

std::expected<WebAddress, AddressFault> web_address(std::string_view text) {
  // libcurl's own encoding writes a space in the query as "+", which servers may read as a
  // plus sign; browsers send "%20" everywhere.
  std::string spaced;
  // Spaces are escaped by hand beforehand, so the '+' form never appears; CURLU_URLENCODE escapes
  // the remaining characters.
  for (const char c : text) c == ' ' ? spaced.append("%20") : spaced.append(1, c);
  const ParsedUrl parsed(spaced, CURLU_URLENCODE);
  if (!parsed.valid()) return std::unexpected(AddressFault::not_web);
  if (parsed.has_user_info()) return std::unexpected(AddressFault::user_name);
  const auto scheme = parsed.part(CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    return std::unexpected(AddressFault::not_web);
  }
  auto host = parsed.part(CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(AddressFault::not_web);
  // libcurl's own conversion (CURLU_PUNYCODE) reads the host in the locale's charset, so it
  // fails under the C locale; libidn2's UTF-8 entry point does not depend on the locale.
  if (!std::ranges::all_of(*host, [](unsigned char c) { return c < 0x80; })) {
    // The converted host replaces the parsed one, so both the returned URL and the returned host
    // are ASCII.
    char* ascii = nullptr;
    if (idn2_to_ascii_8z(host->c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
      return std::unexpected(AddressFault::not_web);
    }
    host = ascii;
    idn2_free(ascii);
    if (!parsed.set(CURLUPART_HOST, *host)) return std::unexpected(AddressFault::not_web);
  }
  auto url = parsed.part(CURLUPART_URL);
  if (!url) return std::unexpected(AddressFault::not_web);
  // The URL is read back from libcurl's handle, in the normalised form that libcurl would request.
  return WebAddress{std::move(*url), std::move(*host)};
}

std::optional<std::string> percent_decode(std::string_view text) {
  // Every '%' must be followed by two hex digits, so "%zz" or a trailing "%4" gives nothing,
  // rather than libcurl passing them through as they are.
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    if (at + 2 >= text.size() || !is_hex_digit(text[at + 1]) || !is_hex_digit(text[at + 2])) {
      return std::nullopt;
    }
  }
  int length = 0;
  // A null easy handle is accepted here; it is used only for allocation.
  char* decoded = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
  if (decoded == nullptr) return std::nullopt;
  std::string out(decoded, static_cast<std::size_t>(length));
  curl_free(decoded);
  // A result containing a control character, such as from "%0A" or "%00", is refused.
  if (std::ranges::any_of(out, [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  return out;
}

std::string encode_path_segment(std::string_view text) {
  // The characters RFC 3986 allows to stand in a path segment; '/', '?' and '#' are not among them
  // and so get escaped.
  const auto may_stand = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@").find(c) != std::string_view::npos;
  };
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An existing well-formed escape is copied as it is, so encoding twice changes nothing:
    // "a%20b" stays, "a b" becomes "a%20b" and "100%" becomes "100%25".
    const bool escape_present =
        c == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2]);
    if (may_stand(c) || escape_present) {
      out.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    // Upper then lower nibble: a space, 0x20, gives digits[2] and digits[0], that is "%20".
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xF]);
  }
  return out;
}

}  // namespace torvane::http
