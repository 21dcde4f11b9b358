// SPDX-License-Identifier: MIT
#include "core/download/download.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "core/download/partial_file.h"
#include "core/download/progress.h"
#include "core/download/sha256.h"
#include "core/support/files.h"
#include "core/support/log.h"

namespace torvane::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t minimum_size = 1000000;
constexpr std::uint64_t size_tolerance = 1024;
constexpr int own_redirect_limit = 10;
constexpr int retry_limit = 3;
// As large as the cache keeps and an import accepts: no collection's bundle is larger.
constexpr std::uint64_t largest_body = std::uint64_t{8} << 30;
constexpr std::uint64_t free_space_margin = std::uint64_t{64} << 20;
constexpr std::string_view too_large_text = "Download too large";
constexpr std::string_view corrupted_text = "Downloaded file is corrupted (checksum mismatch)";
// Every request asks for the bytes as stored: a bundle is installed byte for byte.
constexpr std::string_view identity_header = "Accept-Encoding: identity";

bool is_success(const http::Response& response) {
  return response.status() >= 200 && response.status() <= 299;
}

bool is_html(const http::Response& response) {
  const auto type = response.header("Content-Type");
  return type && type->find("text/html") != std::string::npos;
}

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What the requests of one download share: the client, the stop request and the time of
// the last byte, which bounds how long the whole download may go without one.
class Session {
 public:
  Session(const Options& options, StopToken stop) : options_(options), stop_(stop) {}

  std::expected<void, Error> start() {
    http::Options client_options = options_.client;
    client_options.keep_going = [this] { return !stop_.stop_requested() && !stalled(); };
    auto client = http::Client::create(client_options);
    if (!client) return std::unexpected(client.error().prefixed("Failed to create HTTP client: "));
    client_.emplace(std::move(*client));
    return {};
  }

  bool stop_requested() const { return stop_.stop_requested(); }
  const StopToken& stop() const { return stop_; }
  const Options& options() const { return options_; }
  void progressed() { last_byte_ = Clock::now(); }
  bool stalled() const { return Clock::now() - last_byte_ >= options_.stall_limit; }

  // The error of a request or body read that failed: a stop or a stall ended it from here,
  // anything else is the client's own description.
  Error failure(ErrorKind kind, std::string_view prefix, const Error& description) const {
    if (stop_requested()) return cancelled_error();
    if (stalled()) {
      return Error(
          kind,
          std::string(prefix) + "no data received for " +
              std::to_string(
                  std::chrono::duration_cast<std::chrono::seconds>(options_.stall_limit).count()) +
              " seconds");
    }
    return Error(kind, std::string(prefix) + description.text);
  }

  // `unreached` is the kind of a failure to connect at all; a server that answered wrongly
  // always fails as `other`.
  std::expected<http::Response, Error> get(std::string_view address,
                                           std::vector<std::string> headers, ErrorKind unreached,
                                           std::string_view prefix) const {
    headers.emplace_back(identity_header);
    auto response = client_->get(address, headers);
    if (!response) {
      const bool connected = response.error().kind != ErrorKind::unreachable;
      return std::unexpected(
          failure(connected ? ErrorKind::other : unreached, prefix, response.error()));
    }
    return std::move(*response);
  }

  // Follows the redirect-class answers that the client hands back rather than following
  // itself (300, 304, 305 and 306 among them).
  std::expected<http::Response, Error> follow_redirects(
      http::Response response, const std::vector<std::string>& headers) const {
    for (int hops = 0; hops < own_redirect_limit; ++hops) {
      if (response.status() < 300 || response.status() > 399) break;
      const auto location = response.header("Location");
      if (!location) break;
      if (options_.client.allow_redirect && !options_.client.allow_redirect(*location))
        return std::unexpected(Error("Refused to follow a redirect to " + *location));
      log_line("Following redirect to: " + *location);
      auto next = get(*location, headers, ErrorKind::other, "Error following redirect: ");
      if (!next) return next;
      response = std::move(*next);
    }
    return response;
  }

 private:
  const Options& options_;
  StopToken stop_;
  std::optional<http::Client> client_;
  Clock::time_point last_byte_ = Clock::now();
};

// Statuses other than 2xx that the caller asked for and reads itself: 304 after a
// revalidation, 416 after a range request.
struct Admitted {
  bool not_modified = false;
  bool range_refusal = false;
  bool admits(int status) const {
    return (not_modified && status == 304) || (range_refusal && status == 416);
  }
};

// The HTML answer of a landing page turned into the answer of the file it offers.
std::expected<http::Response, Error> resolve_landing_page(const Session& session,
                                                          http::Response page,
                                                          std::string_view address,
                                                          const std::vector<std::string>& headers,
                                                          Admitted admitted) {
  log_line("MediaFire HTML page detected, extracting direct download URL...");
  const auto html = page.text();
  if (!html) {
    return std::unexpected(
        session.failure(ErrorKind::other, "Error reading HTML response: ", html.error()));
  }
  const auto direct = extract_mediafire_download_url(*html, address, session.options().host);
  if (!direct) {
    return std::unexpected(Error(
        direct.error().kind, "Failed to extract MediaFire download URL: " + direct.error().text +
                                 ". Please ensure the URL is a direct download link."));
  }
  log_line("Extracted MediaFire direct download URL: " + *direct);

  auto response =
      session.get(*direct, headers, ErrorKind::other, "Error downloading from direct URL: ");
  if (!response) return response;
  auto file = session.follow_redirects(std::move(*response), headers);
  if (!file || admitted.admits(file->status())) return file;
  if (!is_success(*file))
    return std::unexpected(Error("Direct download failed with status: " + file->status_text()));
  if (is_html(*file)) {
    return std::unexpected(Error(
        "Direct download URL still returned HTML. The MediaFire link may be invalid or expired."));
  }
  return file;
}

// An encoded body would be installed as the bundle in its encoded form.
std::expected<http::Response, Error> refuse_encoded(http::Response response) {
  const auto encoding = response.header("Content-Encoding");
  if (!encoding || encoding->empty() || lower_case(*encoding) == "identity") return response;
  return std::unexpected(Error("The server sent the bundle encoded (Content-Encoding: " +
                               *encoding + ") although it was asked for the file as it is"));
}

// The answer that carries the bundle itself. `headers` go with every request: a landing
// page's server ignores a validator that is not its own and answers it in full.
std::expected<http::Response, Error> fetch_bundle(const Session& session, std::string_view address,
                                                  const std::vector<std::string>& headers,
                                                  Admitted admitted) {
  auto first = session.get(address, headers, ErrorKind::unreachable, "Error downloading bundle: ");
  if (!first) return first;
  auto response = session.follow_redirects(std::move(*first), headers);
  if (!response || admitted.admits(response->status())) return response;
  if (!is_success(*response)) {
    return std::unexpected(Error("Download failed with status: " + response->status_text()));
  }
  if (!is_html(*response)) return refuse_encoded(std::move(*response));
  if (address.find(session.options().host.domain) == std::string_view::npos) {
    return std::unexpected(
        Error("Download URL returned HTML instead of file. Please check the URL is a direct "
              "download link."));
  }
  auto file = resolve_landing_page(session, std::move(*response), address, headers, admitted);
  if (!file || admitted.admits(file->status())) return file;
  return refuse_encoded(std::move(*file));
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1e6);
  return text;
}

// The size tests and their log lines; answers the size.
std::expected<std::uint64_t, Error> check_size(const fs::path& file, std::uint64_t total) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(file, ec);
  if (ec) return std::unexpected("Error checking downloaded file size: " + os_error_text(ec));
  if (size < minimum_size) {
    return std::unexpected("Downloaded file is too small (" + std::to_string(size) +
                           " bytes, expected at least " + std::to_string(minimum_size) +
                           " bytes). This might be an error page. Please check the download URL.");
  }
  const std::uint64_t difference = size > total ? size - total : total - size;
  if (total > 0 && difference > size_tolerance) {
    log_line("Warning: Downloaded size (" + std::to_string(size) +
             ") doesn't match expected size (" + std::to_string(total) + ")");
  }
  log_line("Downloaded file size: " + std::to_string(size) + " bytes (" + megabytes(size) + " MB)");
  return size;
}

std::string size_text(std::uint64_t bytes) {
  char text[32];
  const double value = static_cast<double>(bytes);
  if (value >= 1e9) {
    std::snprintf(text, sizeof text, "%.1f GB", value / 1e9);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", value / 1e6);
  }
  return text;
}

// Sleeps in short steps so that a stop ends the wait at once; false when stopped.
bool wait_unless_stopped(const Session& session, std::chrono::milliseconds delay) {
  const auto until = Clock::now() + delay;
  while (!session.stop_requested()) {
    const auto now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - now, 50ms));
  }
  return false;
}

bool is_weak(const std::string& etag) {
  return etag.starts_with("W/");
}

Validators validators_of(const http::Response& response) {
  return {response.header("ETag").value_or(""), response.header("Last-Modified").value_or("")};
}

// The validator that ties the bytes of two answers to one version of the file: a strong
// ETag, else the modification date; a weak ETag ties nothing.
std::string strong_validator(const Validators& validators) {
  if (!validators.etag.empty()) return is_weak(validators.etag) ? "" : validators.etag;
  return validators.last_modified;
}

bool accepts_byte_ranges(const http::Response& response) {
  const auto ranges = response.header("Accept-Ranges");
  return ranges && ranges->find("bytes") != std::string::npos;
}

std::vector<std::string> resume_headers(std::uint64_t offset, const Validators& validators) {
  return {"Range: bytes=" + std::to_string(offset) + "-",
          "If-Range: " + strong_validator(validators)};
}

std::vector<std::string> revalidation_headers(const Validators& validators) {
  std::vector<std::string> headers;
  if (!validators.etag.empty()) headers.push_back("If-None-Match: " + validators.etag);
  if (!validators.last_modified.empty())
    headers.push_back("If-Modified-Since: " + validators.last_modified);
  return headers;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// N of a 206's "Content-Range: bytes N-M/T".
std::optional<std::uint64_t> range_start(const http::Response& response) {
  const auto range = response.header("Content-Range");
  if (!range || !range->starts_with("bytes ")) return std::nullopt;
  const std::string_view rest = std::string_view(*range).substr(6);
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return parse_number(rest.substr(0, dash));
}

// T of a 416's "Content-Range: bytes */T": the whole length of the file now.
std::optional<std::uint64_t> unsatisfied_length(const http::Response& response) {
  const auto range = response.header("Content-Range");
  if (!range || !range->starts_with("bytes */")) return std::nullopt;
  return parse_number(std::string_view(*range).substr(8));
}

// The whole length of the body that `response` starts or continues, when it declares one.
std::expected<std::uint64_t, Error> whole_length(const http::Response& response,
                                                 std::uint64_t before) {
  const auto declared = response.content_length();
  if (!declared) return std::unexpected(Error(std::string(too_large_text)));
  if (!*declared) return 0;
  if (**declared > largest_body - before)
    return std::unexpected(Error(std::string(too_large_text)));
  return before + **declared;
}

// One download's file in the cache, with what the server said about its content.
struct Transfer {
  Session& session;
  const Cache& cache;
  std::string key;
  PartialFile file;
  Validators validators;
  bool resumable = false;
  std::uint64_t total = 0;
  // No more bytes are needed: the file already holds the whole body.
  bool complete = false;
  // The most the file may hold, and what to answer past it: a body without a length stops
  // where the free space does.
  std::uint64_t limit = largest_body;
  std::string beyond_limit{too_large_text};

  // A partial file is kept only while it can be resumed.
  Error fail(Error error, bool keep = false) {
    if (!(keep && resumable && file.size() > 0 && file.flush())) {
      if (file.shared()) {
        std::error_code ignored;
        fs::remove(file.path(), ignored);
      } else {
        cache.forget_partial(key);
      }
    }
    return error;
  }

  std::expected<void, Error> start_afresh(const http::Response& response) {
    if (auto restarted = file.restart(); !restarted)
      return std::unexpected(restarted.error().prefixed("Error writing download: "));
    validators = validators_of(response);
    resumable =
        !file.shared() && accepts_byte_ranges(response) && !strong_validator(validators).empty();
    if (!file.shared()) cache.remember_partial(key, resumable ? validators : Validators{});
    return adopt_length(response, 0);
  }

  std::expected<void, Error> adopt_length(const http::Response& response, std::uint64_t before) {
    auto length = whole_length(response, before);
    if (!length) return std::unexpected(length.error());
    total = *length;
    return {};
  }

  // Bytes of a partial answer belong after ours only when they start where the file
  // stands and come from the version of the file that we started with.
  bool continues(const http::Response& response) const {
    const std::string ours = strong_validator(validators);
    return resumable && file.size() > 0 && response.status() == 206 &&
           range_start(response) == file.size() && !ours.empty() &&
           strong_validator(validators_of(response)) == ours;
  }

  // A 416 for a file we hold whole: the server's length is ours and its version too.
  bool already_whole(const http::Response& response) const {
    const std::string ours = strong_validator(validators);
    const auto theirs = validators_of(response);
    return unsatisfied_length(response) == file.size() && !ours.empty() &&
           (theirs.empty() || strong_validator(theirs) == ours);
  }

  // Asks for the rest of the file, or for all of it, and takes over the answer. A partial
  // answer that does not fit the file, or a range the server cannot satisfy, starts the
  // file again from zero, once. Gives no answer when the file is already whole.
  std::expected<std::optional<http::Response>, Error> request(const Source& source) {
    bool ranged = resumable && file.size() > 0;
    for (int restarts = 0;; ++restarts) {
      const auto headers =
          ranged ? resume_headers(file.size(), validators) : std::vector<std::string>();
      auto response =
          fetch_bundle(session, source.address, headers, Admitted{.range_refusal = ranged});
      if (!response) return std::unexpected(response.error());
      if (ranged && response->status() == 416 && already_whole(*response)) {
        complete = true;
        total = file.size();
        return std::nullopt;
      }
      if (continues(*response)) {
        if (auto adopted = adopt_length(*response, file.size()); !adopted)
          return std::unexpected(adopted.error());
        return std::move(*response);
      }
      const bool whole_body =
          response->status() == 206 ? range_start(*response) == 0 : is_success(*response);
      if (whole_body) {
        if (auto started = start_afresh(*response); !started)
          return std::unexpected(started.error());
        return std::move(*response);
      }
      if (restarts == 1) {
        return std::unexpected(
            Error("The server's partial answers do not fit together; please try again later"));
      }
      ranged = false;
    }
  }
};

std::expected<void, Error> stream_into(http::Response& response, Transfer& transfer,
                                       Progress& progress) {
  std::optional<Error> fatal;
  const auto streamed = response.stream([&](std::span<const char> chunk) {
    // Once stopped, not a byte more is taken, however fast the rest arrives.
    if (transfer.session.stop_requested()) return false;
    if (transfer.file.size() + chunk.size() > transfer.limit) {
      fatal = transfer.beyond_limit;
      return false;
    }
    if (auto written = transfer.file.write(chunk); !written) {
      fatal = written.error().prefixed("Error writing download: ");
      return false;
    }
    transfer.session.progressed();
    progress.reached(transfer.file.size());
    return true;
  });
  if (fatal) return std::unexpected(std::move(*fatal));
  if (transfer.session.stop_requested()) return std::unexpected(cancelled_error());
  if (!streamed) {
    return std::unexpected(transfer.session.failure(
        ErrorKind::interrupted, "Error reading download stream: ", streamed.error()));
  }
  return {};
}

std::string no_space_text(std::string_view needed, std::uint64_t free) {
  return "Not enough free space: " + std::string(needed) + " needed, " + size_text(free) + " free";
}

// A body of known length must fit at once; one without a length may grow only as far as the
// free space allows, keeping the same margin.
std::expected<void, Error> check_free_space(Transfer& transfer) {
  const auto free = free_space(transfer.cache.folder());
  if (!free) return {};
  if (transfer.total == 0) {
    const std::uint64_t room = *free > free_space_margin ? *free - free_space_margin : 0;
    if (transfer.file.size() + room < transfer.limit) {
      transfer.limit = transfer.file.size() + room;
      transfer.beyond_limit = no_space_text("more than " + size_text(*free), *free);
    }
    return {};
  }
  if (transfer.total <= transfer.file.size()) return {};
  const std::uint64_t needed = transfer.total - transfer.file.size() + free_space_margin;
  if (*free >= needed) return {};
  return std::unexpected(Error(no_space_text(size_text(needed), *free)));
}

// Streams the body, retrying a cut transfer from where it stopped.
std::expected<void, Error> receive(Transfer& transfer, std::optional<http::Response> current,
                                   const Source& source, Progress& progress) {
  const Session& session = transfer.session;
  Error last_error(std::string{});
  for (int attempt = 0;; ++attempt) {
    if (transfer.complete) return {};
    if (current) {
      const auto streamed = stream_into(*current, transfer, progress);
      if (streamed && (transfer.total == 0 || transfer.file.size() >= transfer.total)) return {};
      if (!streamed && streamed.error().kind == ErrorKind::cancelled)
        return std::unexpected(transfer.fail(streamed.error(), true));
      if (!streamed && streamed.error().kind != ErrorKind::interrupted)
        return std::unexpected(transfer.fail(streamed.error()));
      last_error = streamed ? Error(std::string{}) : streamed.error();
    }
    if (attempt == retry_limit || session.stalled()) {
      if (last_error.text.empty()) return {};
      return std::unexpected(transfer.fail(last_error, true));
    }
    log_line("Download interrupted at " + std::to_string(transfer.file.size()) +
             " bytes, retrying (" + std::to_string(attempt + 1) + "/" +
             std::to_string(retry_limit) + ")...");
    current.reset();
    if (!wait_unless_stopped(session, session.options().retry_delay * (1 << attempt)))
      return std::unexpected(transfer.fail(cancelled_error(), true));
    auto next = transfer.request(source);
    if (!next && next.error().kind == ErrorKind::unreachable) {
      last_error = next.error();
      continue;
    }
    if (!next) {
      const bool keep = next.error().kind == ErrorKind::cancelled;
      return std::unexpected(transfer.fail(next.error(), keep));
    }
    current = std::move(*next);
  }
}

bool checksum_matches(const Source& source, const std::string& actual) {
  return !source.sha256 || lower_case(*source.sha256) == actual;
}

std::expected<Downloaded, Error> use_cached(const Cache& cache, const std::string& key,
                                            const CachedBundle& cached, const Source& source,
                                            EventSink& events, const StopToken& stop,
                                            bool unconfirmed) {
  Progress progress(events, cached.size);
  progress.starting();
  if (source.sha256) {
    // The cached file may share its content with the game bundle, so it is read again
    // rather than trusted by its record.
    const auto actual = sha256_of_file(cached.file, stop);
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    if (!actual || !checksum_matches(source, *actual)) {
      cache.forget_finished(key);
      return std::unexpected(Error(std::string(corrupted_text)));
    }
  }
  progress.completed(cached.size);
  cache.mark_used(key);
  return Downloaded{cached.file, cached.size, cached.validators, cached.sha256, false,
                    unconfirmed ? std::optional(cached.downloaded) : std::nullopt};
}

// Keeps the finished file in the cache under its bundle name.
Downloaded keep_finished(Transfer& transfer, const Options& options) {
  const Downloaded temporary{transfer.file.path(), transfer.file.size(), transfer.validators,
                             transfer.file.hash().hex(), true, std::nullopt};
  if (transfer.file.shared()) return temporary;
  const fs::path bundle = transfer.cache.bundle_path(transfer.key);
  std::error_code ec;
  fs::rename(transfer.file.path(), bundle, ec);
  transfer.cache.remember_partial(transfer.key, {});
  if (ec) return temporary;
  const bool kept = transfer.cache.record_finished(
      transfer.key,
      {bundle, transfer.validators, transfer.file.size(), transfer.file.hash().hex(), {}},
      options.cache_limits);
  return Downloaded{bundle, transfer.file.size(), transfer.validators, temporary.sha256, !kept,
                    std::nullopt};
}

std::optional<std::uint64_t> size_of(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

// The finished transfer checked and kept; its progress told as completed.
std::expected<Downloaded, Error> finish(Transfer& transfer, const Source& source,
                                        Progress& progress, const Options& options) {
  if (auto flushed = transfer.file.flush(); !flushed)
    return std::unexpected(transfer.fail(flushed.error().prefixed("Error flushing file: ")));
  if (const auto size = check_size(transfer.file.path(), transfer.total); !size)
    return std::unexpected(transfer.fail(Error(size.error())));
  if (!checksum_matches(source, transfer.file.hash().hex()))
    return std::unexpected(transfer.fail(Error(std::string(corrupted_text))));
  progress.completed(transfer.file.size());
  return keep_finished(transfer, options);
}

}  // namespace

std::expected<Downloaded, Error> download_to_cache(EventSink& events, const Source& source,
                                                   const Options& options, StopToken stop) {
  if (stop.stop_requested()) return std::unexpected(cancelled_error());
  Session session(options, stop);
  if (auto started = session.start(); !started) return std::unexpected(started.error());

  if (!options.cache_folder) {
    return std::unexpected(
        Error("Error creating temp file: No downloads folder (no home folder is known)"));
  }
  const auto cache = Cache::open(*options.cache_folder);
  if (!cache) return std::unexpected(cache.error().prefixed("Error creating temp file: "));
  const std::string key = Cache::key(source.address);
  const auto cached = cache->finished(key);
  const auto partial = cache->partial_validators(key);
  const bool resuming = partial && size_of(cache->partial_path(key)).value_or(0) > 0;

  // A finished copy is confirmed with one conditional request; only a changed file is
  // downloaded again.
  std::optional<http::Response> changed;
  if (cached && !resuming) {
    auto response = fetch_bundle(session, source.address, revalidation_headers(cached->validators),
                                 Admitted{.not_modified = true});
    // Only a server that could not be reached at all leaves the choice to the cached copy;
    // one that answered wrongly may have lost or replaced the file.
    if (!response && response.error().kind == ErrorKind::unreachable) {
      log_line("Server unreachable, using cached download");
      return use_cached(*cache, key, *cached, source, events, stop, true);
    }
    if (!response) return std::unexpected(response.error());
    if (response->status() == 304)
      return use_cached(*cache, key, *cached, source, events, stop, false);
    changed = std::move(*response);
  }

  auto file = PartialFile::open(cache->partial_path(key));
  if (!file) return std::unexpected(file.error().prefixed("Error creating temp file: "));
  Transfer transfer{session,
                    *cache,
                    key,
                    std::move(*file),
                    partial.value_or(Validators{}),
                    resuming && !file->shared()};
  std::optional<http::Response> first;
  if (changed) {
    if (auto started = transfer.start_afresh(*changed); !started)
      return std::unexpected(transfer.fail(started.error()));
    first = std::move(changed);
  } else {
    auto response = transfer.request(source);
    if (!response) {
      const bool keep = response.error().kind == ErrorKind::cancelled ||
                        response.error().kind == ErrorKind::unreachable;
      return std::unexpected(transfer.fail(response.error(), keep));
    }
    first = std::move(*response);
  }

  Progress progress(events, transfer.total);
  progress.starting();
  if (transfer.file.size() > 0) {
    // The bytes kept from an earlier attempt are part of what the checksum covers.
    if (auto hashed = transfer.file.hash_existing(stop); !hashed) {
      if (stop.stop_requested()) return std::unexpected(transfer.fail(cancelled_error(), true));
      return std::unexpected(transfer.fail(hashed.error().prefixed("Error creating temp file: ")));
    }
  }
  if (auto space = check_free_space(transfer); !space)
    return std::unexpected(transfer.fail(space.error(), true));
  if (auto received = receive(transfer, std::move(first), source, progress); !received)
    return std::unexpected(received.error());
  return finish(transfer, source, progress, options);
}

std::expected<Probe, Error> probe_file(
    const Source& source, const Validators& known,
    const std::function<std::size_t(const FileHead&)>& body_bytes, const Options& options,
    StopToken stop) {
  if (stop.stop_requested()) return std::unexpected(cancelled_error());
  Session session(options, stop);
  if (auto started = session.start(); !started) return std::unexpected(started.error());
  auto response = fetch_bundle(session, source.address, revalidation_headers(known),
                               Admitted{.not_modified = true});
  if (!response) return std::unexpected(response.error());
  Probe probe;
  if (response->status() == 304) {
    probe.head.not_modified = true;
    return probe;
  }
  probe.head.validators = validators_of(*response);
  const auto length = response->content_length();
  if (!length) return std::unexpected(Error(std::string(too_large_text)));
  probe.head.size = *length;
  const std::size_t wanted = body_bytes ? body_bytes(probe.head) : 0;
  if (wanted == 0) return probe;
  Sha256 hash;
  std::size_t read = 0;
  const auto streamed = response->stream([&](std::span<const char> chunk) {
    const std::size_t taken = std::min(chunk.size(), wanted - read);
    hash.add(chunk.first(taken));
    read += taken;
    return read < wanted;
  });
  if (!streamed) {
    return std::unexpected(
        session.failure(ErrorKind::interrupted, "Error reading the answer: ", streamed.error()));
  }
  probe.body_head_sha256 = hash.hex();
  return probe;
}

void discard(const Downloaded& downloaded, const Source& source, const Options& options) {
  if (downloaded.temporary) {
    std::error_code ignored;
    fs::remove(downloaded.file, ignored);
    return;
  }
  if (!options.cache_folder) return;
  if (const auto cache = Cache::open(*options.cache_folder)) {
    cache->forget_finished(Cache::key(source.address));
  }
}

std::expected<Downloaded, Error> download_bundle(EventSink& events, const Source& source,
                                                 const fs::path& game_bundle,
                                                 const Options& options, StopToken stop) {
  auto downloaded = download_to_cache(events, source, options, stop);
  if (!downloaded) return std::unexpected(downloaded.error());
  // The cache keeps its copy: the game bundle becomes a second name of it where the file
  // systems allow, so the bytes are written only once.
  const auto placed = downloaded->temporary ? move_over(downloaded->file, game_bundle)
                                            : replace_with_link(downloaded->file, game_bundle);
  if (!placed) return std::unexpected(placed.error().prefixed("Error copying downloaded file: "));
  return downloaded;
}

std::string unconfirmed_copy_text(std::chrono::system_clock::time_point downloaded) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(downloaded);
  std::tm local{};
  char date[16] = "an unknown day";
  if (::localtime_r(&seconds, &local) != nullptr)
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return "Installed the copy downloaded on " + std::string(date) +
         "; the server could not be reached";
}

}  // namespace torvane::download
