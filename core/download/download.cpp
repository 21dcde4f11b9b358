// SPDX-License-Identifier: MIT
#include "core/download/download.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/download/partial_file.h"
#include "core/download/progress.h"
#include "core/download/sha256.h"
#include "core/support/errors.h"
#include "core/support/files.h"
#include "core/support/log.h"

namespace torvane::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t minimum_size = 1000000;
constexpr std::uint64_t size_tolerance = 1024;
constexpr int own_redirect_limit = 10;
constexpr int retry_limit = 3;
constexpr std::uint64_t largest_body = std::uint64_t{16} << 30;
constexpr std::uint64_t free_space_margin = std::uint64_t{64} << 20;
constexpr std::string_view unreachable_prefix = "Error downloading bundle: ";
constexpr std::string_view cancelled_text = "Download cancelled";
constexpr std::string_view too_large_text = "Download too large";
constexpr std::string_view corrupted_text = "Downloaded file is corrupted (checksum mismatch)";

bool is_success(const http::Response& response) {
  return response.status() >= 200 && response.status() <= 299;
}

bool is_html(const http::Response& response) {
  const auto type = response.header("Content-Type");
  return type && type->find("text/html") != std::string::npos;
}

// Follows the redirect-class answers that the client hands back rather than following
// itself (300, 304, 305 and 306 among them).
std::expected<http::Response, std::string> follow_redirects(const http::Client& client,
                                                            http::Response response,
                                                            std::span<const std::string> headers) {
  for (int hops = 0; hops < own_redirect_limit; ++hops) {
    if (response.status() < 300 || response.status() > 399) break;
    const auto location = response.header("Location");
    if (!location) break;
    log_line("Following redirect to: " + *location);
    auto next = client.get(*location, headers);
    if (!next) return prefixed_error("Error following redirect: ", next);
    response = std::move(*next);
  }
  return response;
}

// The HTML answer of a landing page turned into the answer of the file it offers.
std::expected<http::Response, std::string> resolve_landing_page(
    const http::Client& client, http::Response page, std::string_view address, const FileHost& host,
    std::span<const std::string> headers) {
  log_line("MediaFire HTML page detected, extracting direct download URL...");
  const auto html = page.text();
  if (!html) return prefixed_error("Error reading HTML response: ", html);
  const auto direct = extract_mediafire_download_url(*html, address, host);
  if (!direct) {
    return std::unexpected("Failed to extract MediaFire download URL: " + direct.error() +
                           ". Please ensure the URL is a direct download link.");
  }
  log_line("Extracted MediaFire direct download URL: " + *direct);

  auto response = client.get(*direct, headers);
  if (!response) return prefixed_error("Error downloading from direct URL: ", response);
  auto file = follow_redirects(client, std::move(*response), headers);
  if (!file) return file;
  if (!is_success(*file))
    return std::unexpected("Direct download failed with status: " + file->status_text());
  if (is_html(*file)) {
    return std::unexpected(
        "Direct download URL still returned HTML. The MediaFire link may be invalid or expired.");
  }
  return file;
}

// The answer that carries the bundle itself. `headers` go with every request: a landing
// page's server ignores a validator that is not its own and answers it in full. A 304
// comes back as an answer when `not_modified_expected`.
std::expected<http::Response, std::string> fetch_bundle(const http::Client& client,
                                                        std::string_view address,
                                                        const FileHost& host,
                                                        std::span<const std::string> headers,
                                                        bool not_modified_expected) {
  auto first = client.get(address, headers);
  if (!first) return prefixed_error(unreachable_prefix, first);
  auto response = follow_redirects(client, std::move(*first), headers);
  if (!response) return response;
  if (not_modified_expected && response->status() == 304) return response;
  if (!is_success(*response)) {
    return std::unexpected("Download failed with status: " + response->status_text());
  }
  if (!is_html(*response)) return response;
  if (address.find(host.domain) == std::string_view::npos) {
    return std::unexpected(
        "Download URL returned HTML instead of file. Please check the URL is a direct download "
        "link.");
  }
  return resolve_landing_page(client, std::move(*response), address, host, headers);
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1e6);
  return text;
}

// The size tests and their log lines; answers the size.
std::expected<std::uint64_t, std::string> check_size(const fs::path& file, std::uint64_t total) {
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

std::atomic<bool> cancel_requested = false;
std::atomic<bool> download_running = false;

bool cancelled() {
  return cancel_requested.load();
}

// Marks the one download that cancel_download() stops.
class RunningDownload {
 public:
  RunningDownload() {
    cancel_requested = false;
    download_running = true;
  }
  RunningDownload(const RunningDownload&) = delete;
  RunningDownload& operator=(const RunningDownload&) = delete;
  ~RunningDownload() { download_running = false; }
};

// Sleeps in short steps so that a cancel ends the wait at once; false when cancelled.
bool wait_unless_cancelled(std::chrono::milliseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!cancelled()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - now, 50ms));
  }
  return false;
}

Validators validators_of(const http::Response& response) {
  return {response.header("ETag").value_or(""), response.header("Last-Modified").value_or("")};
}

bool accepts_byte_ranges(const http::Response& response) {
  const auto ranges = response.header("Accept-Ranges");
  return ranges && ranges->find("bytes") != std::string::npos;
}

std::vector<std::string> resume_headers(std::uint64_t offset, const Validators& validators) {
  const std::string& validator =
      validators.etag.empty() ? validators.last_modified : validators.etag;
  return {"Range: bytes=" + std::to_string(offset) + "-", "If-Range: " + validator};
}

std::vector<std::string> revalidation_headers(const Validators& validators) {
  std::vector<std::string> headers;
  if (!validators.etag.empty()) headers.push_back("If-None-Match: " + validators.etag);
  if (!validators.last_modified.empty())
    headers.push_back("If-Modified-Since: " + validators.last_modified);
  return headers;
}

// N of a 206's "Content-Range: bytes N-M/T".
std::optional<std::uint64_t> range_start(const http::Response& response) {
  const auto range = response.header("Content-Range");
  if (!range || !range->starts_with("bytes ")) return std::nullopt;
  std::uint64_t start = 0;
  const char* first = range->data() + 6;
  const auto [end, error] = std::from_chars(first, range->data() + range->size(), start);
  if (error != std::errc() || end == first || *end != '-') return std::nullopt;
  return start;
}

bool continues(const http::Response& response, std::uint64_t offset) {
  return offset > 0 && response.status() == 206 && range_start(response) == offset;
}

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Failure {
  std::string text;
  // A cut or stalled body; anything else ends the download at once.
  bool retryable = false;
};

std::expected<void, Failure> stream_into(http::Response& response, PartialFile& file,
                                         Progress& progress) {
  std::optional<std::string> fatal;
  const auto streamed = response.stream([&](std::span<const char> chunk) {
    if (chunk.size() > largest_body - file.size()) {
      fatal = std::string(too_large_text);
      return false;
    }
    if (auto written = file.write(chunk); !written) {
      fatal = "Error writing download: " + written.error();
      return false;
    }
    progress.reached(file.size());
    return true;
  });
  if (fatal) return std::unexpected(Failure{*fatal});
  if (cancelled()) return std::unexpected(Failure{std::string(cancelled_text)});
  if (!streamed)
    return std::unexpected(Failure{"Error reading download stream: " + streamed.error(), true});
  return {};
}

// One download's file in the cache, with what the server said about its content.
struct Transfer {
  const Cache& cache;
  std::string key;
  PartialFile file;
  Validators validators;
  bool resumable = false;
  std::uint64_t total = 0;

  // Takes over a new answer: continues the file after a matching 206, else starts it again.
  std::expected<void, std::string> adopt(const http::Response& response) {
    if (continues(response, file.size())) return {};
    if (response.status() == 206)
      return std::unexpected("Download failed with status: " + response.status_text());
    if (auto restarted = file.restart(); !restarted)
      return prefixed_error("Error writing download: ", restarted);
    validators = validators_of(response);
    resumable = !file.shared() && accepts_byte_ranges(response) && !validators.empty();
    if (!file.shared()) cache.remember_partial(key, resumable ? validators : Validators{});
    return {};
  }

  // A partial file is kept only while it can be resumed.
  std::string fail(std::string text, bool keep = false) {
    if (!(keep && resumable && file.flush())) {
      if (file.shared()) {
        std::error_code ignored;
        fs::remove(file.path(), ignored);
      } else {
        cache.forget_partial(key);
      }
    }
    return text;
  }
};

// The whole length of the body that `response` starts or continues, when it declares one.
std::expected<std::uint64_t, std::string> whole_length(const http::Response& response,
                                                       std::uint64_t offset) {
  const auto declared = response.content_length();
  if (!declared) return std::unexpected(std::string(too_large_text));
  if (!*declared) return 0;
  const std::uint64_t before = continues(response, offset) ? offset : 0;
  if (**declared > largest_body - before) return std::unexpected(std::string(too_large_text));
  return before + **declared;
}

std::expected<void, std::string> check_free_space(const Transfer& transfer) {
  if (transfer.total <= transfer.file.size()) return {};
  const std::uint64_t needed = transfer.total - transfer.file.size() + free_space_margin;
  const auto free = free_space(transfer.cache.folder());
  if (!free || *free >= needed) return {};
  return std::unexpected("Not enough free space: " + size_text(needed) + " needed, " +
                         size_text(*free) + " free");
}

// Streams the body, retrying a cut transfer from where it stopped.
std::expected<void, std::string> receive(Transfer& transfer, http::Response first,
                                         const http::Client& client, const Source& source,
                                         const Options& options, Progress& progress) {
  std::optional<http::Response> current = std::move(first);
  std::string last_error;
  for (int attempt = 0;; ++attempt) {
    if (current) {
      const auto streamed = stream_into(*current, transfer.file, progress);
      if (streamed && (transfer.total == 0 || transfer.file.size() >= transfer.total)) return {};
      if (!streamed && !streamed.error().retryable)
        return std::unexpected(transfer.fail(streamed.error().text));
      last_error = streamed ? std::string() : streamed.error().text;
    }
    if (attempt == retry_limit) {
      if (last_error.empty()) return {};
      return std::unexpected(transfer.fail(last_error, true));
    }
    log_line("Download interrupted at " + std::to_string(transfer.file.size()) +
             " bytes, retrying (" + std::to_string(attempt + 1) + "/" +
             std::to_string(retry_limit) + ")...");
    current.reset();
    if (!wait_unless_cancelled(options.retry_delay * (1 << attempt)))
      return std::unexpected(transfer.fail(std::string(cancelled_text)));
    const auto headers = transfer.resumable
                             ? resume_headers(transfer.file.size(), transfer.validators)
                             : std::vector<std::string>();
    auto next = fetch_bundle(client, source.address, options.host, headers, false);
    if (cancelled()) return std::unexpected(transfer.fail(std::string(cancelled_text)));
    if (!next) {
      if (!next.error().starts_with(unreachable_prefix))
        return std::unexpected(transfer.fail(next.error()));
      last_error = next.error();
      continue;
    }
    const auto total = whole_length(*next, transfer.file.size());
    if (!total) return std::unexpected(transfer.fail(total.error()));
    if (auto adopted = transfer.adopt(*next); !adopted)
      return std::unexpected(transfer.fail(adopted.error()));
    transfer.total = *total;
    current = std::move(*next);
  }
}

bool checksum_matches(const Source& source, const std::string& actual) {
  return !source.sha256 || lower_case(*source.sha256) == actual;
}

std::expected<void, std::string> install_cached(const Cache& cache, const std::string& key,
                                                const CachedBundle& cached, const Source& source,
                                                const fs::path& game_bundle, EventSink& events) {
  Progress progress(events, cached.size);
  progress.starting();
  if (source.sha256) {
    // The cached file may share its content with the game bundle, so it is read again
    // rather than trusted by its record.
    const auto actual = sha256_of_file(cached.file);
    if (!actual || !checksum_matches(source, *actual)) {
      cache.forget_finished(key);
      return std::unexpected(std::string(corrupted_text));
    }
  }
  progress.completed(cached.size);
  if (auto placed = replace_with_link(cached.file, game_bundle); !placed) {
    return prefixed_error("Error copying downloaded file: ", placed);
  }
  cache.mark_used(key);
  return {};
}

// Keeps the finished file in the cache and gives the game bundle the same content: a
// second name where the file systems allow, so the bytes are written only once.
std::expected<void, std::string> install_downloaded(Transfer& transfer, const fs::path& game_bundle,
                                                    const Options& options) {
  const auto moved = [&]() -> std::expected<void, std::string> {
    auto result = move_over(transfer.file.path(), game_bundle);
    if (!result) return prefixed_error("Error copying downloaded file: ", result);
    return result;
  };
  if (transfer.file.shared()) return moved();
  const fs::path bundle = transfer.cache.bundle_path(transfer.key);
  std::error_code ec;
  fs::rename(transfer.file.path(), bundle, ec);
  transfer.cache.remember_partial(transfer.key, {});
  if (ec) return moved();
  transfer.cache.record_finished(
      transfer.key, {bundle, transfer.validators, transfer.file.size(), transfer.file.hash().hex()},
      options.cache_limits);
  if (auto placed = replace_with_link(bundle, game_bundle); !placed) {
    return prefixed_error("Error copying downloaded file: ", placed);
  }
  return {};
}

std::optional<std::uint64_t> size_of(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace

std::expected<void, std::string> download_bundle(EventSink& events, const Source& source,
                                                 const fs::path& game_bundle,
                                                 const Options& options) {
  const RunningDownload running;
  http::Options client_options = options.client;
  client_options.keep_going = [] { return !cancelled(); };
  const auto client = http::Client::create(client_options);
  if (!client) return prefixed_error("Failed to create HTTP client: ", client);

  auto cache = options.cache_folder
                   ? Cache::open(*options.cache_folder)
                   : std::unexpected(std::string("No downloads folder (no home folder is known)"));
  const std::string key = Cache::key(source.address);
  const auto cached = cache ? cache->finished(key) : std::nullopt;
  const auto partial = cache ? cache->partial_validators(key) : std::nullopt;
  const auto partial_size = partial ? size_of(cache->partial_path(key)) : std::nullopt;
  const bool resuming = partial_size.value_or(0) > 0;

  const auto headers = resuming ? resume_headers(*partial_size, *partial)
                       : cached ? revalidation_headers(cached->validators)
                                : std::vector<std::string>();
  auto response = fetch_bundle(*client, source.address, options.host, headers, cached && !resuming);
  if (cancelled()) return std::unexpected(std::string(cancelled_text));
  if (!response && cached && response.error().starts_with(unreachable_prefix)) {
    log_line("Server unreachable, using cached download");
    return install_cached(*cache, key, *cached, source, game_bundle, events);
  }
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status() == 304)
    return install_cached(*cache, key, *cached, source, game_bundle, events);

  const auto total = whole_length(*response, partial_size.value_or(0));
  if (!total) return std::unexpected(total.error());
  Progress progress(events, *total);
  progress.starting();
  if (!cache) return prefixed_error("Error creating temp file: ", cache);
  auto file = PartialFile::open(cache->partial_path(key));
  if (!file) return prefixed_error("Error creating temp file: ", file);

  Transfer transfer{*cache, key, std::move(*file), partial.value_or(Validators{}), false, *total};
  if (continues(*response, transfer.file.size())) {
    transfer.resumable = true;
    if (auto hashed = transfer.file.hash_existing(); !hashed)
      return std::unexpected(transfer.fail("Error creating temp file: " + hashed.error()));
  } else if (auto adopted = transfer.adopt(*response); !adopted) {
    return std::unexpected(transfer.fail(adopted.error()));
  }
  if (auto space = check_free_space(transfer); !space)
    return std::unexpected(transfer.fail(space.error(), true));

  if (auto received = receive(transfer, std::move(*response), *client, source, options, progress);
      !received) {
    return received;
  }
  if (auto flushed = transfer.file.flush(); !flushed)
    return std::unexpected(transfer.fail("Error flushing file: " + flushed.error()));
  if (const auto size = check_size(transfer.file.path(), transfer.total); !size)
    return std::unexpected(transfer.fail(size.error()));
  if (!checksum_matches(source, transfer.file.hash().hex()))
    return std::unexpected(transfer.fail(std::string(corrupted_text)));
  progress.completed(transfer.file.size());
  return install_downloaded(transfer, game_bundle, options);
}

void cancel_download() {
  if (download_running) cancel_requested = true;
}

}  // namespace torvane::download
