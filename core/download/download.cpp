#include "core/download/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/support/errors.h"
#include "core/support/files.h"
#include "core/support/log.h"

namespace torvane::download {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t minimum_size = 1000000;
constexpr std::uint64_t size_tolerance = 1024;
constexpr std::uint64_t progress_step = 100000;
constexpr int own_redirect_limit = 10;

// The temporary file. Writes go through a buffer so that a stream of small network chunks
// costs few system calls.
class BufferedFile {
 public:
  // The temporary folder is shared and the name is predictable: the file must be a new
  // one, never an existing file or the target of a planted link.
  static std::expected<BufferedFile, std::string> create_new(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return BufferedFile(fd);
  }

  BufferedFile(BufferedFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        buffer_(std::move(other.buffer_)),
        used_(std::exchange(other.used_, 0)) {}
  BufferedFile& operator=(BufferedFile&&) = delete;
  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<void, std::string> write(std::span<const char> bytes) {
    if (used_ + bytes.size() > buffer_.size()) {
      if (auto flushed = flush(); !flushed) return flushed;
      if (bytes.size() >= buffer_.size()) return write_all(bytes);
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }

  std::expected<void, std::string> flush() {
    auto written = write_all(std::span<const char>(buffer_.data(), used_));
    used_ = 0;
    return written;
  }

  std::expected<void, std::string> close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
    return {};
  }

 private:
  static constexpr std::size_t buffer_size = 1 << 20;

  explicit BufferedFile(int fd) : fd_(fd), buffer_(buffer_size) {}

  std::expected<void, std::string> write_all(std::span<const char> bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return std::unexpected(os_error_text(errno));
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
  }

  int fd_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// The `download-progress` events of one download. Keys go in alphabetical order.
class Progress {
 public:
  Progress(EventSink& events, std::uint64_t total) : events_(events), total_(total) {}

  void starting() {
    Json payload;
    payload["progress"] = 0;
    payload["status"] = "starting";
    payload["total"] = total_;
    events_.emit("download-progress", payload);
  }

  void received(std::size_t bytes) {
    received_ += bytes;
    const int percentage = current_percentage();
    if (received_ % progress_step != 0 && percentage == last_sent_) return;
    last_sent_ = percentage;
    send(percentage, "downloading");
  }

  void completed() { send(100, "completed"); }

 private:
  int current_percentage() const {
    if (total_ == 0) return 0;
    const double done = static_cast<double>(received_) / static_cast<double>(total_) * 100.0;
    return static_cast<int>(std::min(done, 100.0));
  }

  void send(int percentage, std::string_view status) {
    Json payload;
    payload["downloaded"] = received_;
    payload["progress"] = percentage;
    payload["status"] = status;
    payload["total"] = total_;
    events_.emit("download-progress", payload);
  }

  EventSink& events_;
  std::uint64_t total_;
  std::uint64_t received_ = 0;
  int last_sent_ = 0;
};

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
                                                            http::Response response) {
  for (int hops = 0; hops < own_redirect_limit; ++hops) {
    if (response.status() < 300 || response.status() > 399) break;
    const auto location = response.header("Location");
    if (!location) break;
    log_line("Following redirect to: " + *location);
    auto next = client.get(*location);
    if (!next) return std::unexpected("Error following redirect: " + next.error());
    response = std::move(*next);
  }
  return response;
}

// The HTML answer of a landing page turned into the answer of the file it offers.
std::expected<http::Response, std::string> resolve_landing_page(const http::Client& client,
                                                                http::Response page,
                                                                std::string_view address,
                                                                const FileHost& host) {
  log_line("MediaFire HTML page detected, extracting direct download URL...");
  const auto html = page.text();
  if (!html) return std::unexpected("Error reading HTML response: " + html.error());
  const auto direct = extract_mediafire_download_url(*html, address, host);
  if (!direct) {
    return std::unexpected("Failed to extract MediaFire download URL: " + direct.error() +
                           ". Please ensure the URL is a direct download link.");
  }
  log_line("Extracted MediaFire direct download URL: " + *direct);

  auto response = client.get(*direct);
  if (!response) return std::unexpected("Error downloading from direct URL: " + response.error());
  auto file = follow_redirects(client, std::move(*response));
  if (!file) return file;
  if (!is_success(*file))
    return std::unexpected("Direct download failed with status: " + file->status_text());
  if (is_html(*file)) {
    return std::unexpected(
        "Direct download URL still returned HTML. The MediaFire link may be invalid or expired.");
  }
  return file;
}

// The answer that carries the bundle itself.
std::expected<http::Response, std::string> fetch_bundle(const http::Client& client,
                                                        std::string_view address,
                                                        const FileHost& host) {
  auto first = client.get(address);
  if (!first) return std::unexpected("Error downloading bundle: " + first.error());
  auto response = follow_redirects(client, std::move(*first));
  if (!response) return response;
  if (!is_success(*response)) {
    return std::unexpected("Download failed with status: " + response->status_text());
  }
  if (!is_html(*response)) return response;
  if (address.find(host.domain) == std::string_view::npos) {
    return std::unexpected(
        "Download URL returned HTML instead of file. Please check the URL is a direct download "
        "link.");
  }
  return resolve_landing_page(client, std::move(*response), address, host);
}

std::expected<fs::path, std::string> temporary_file_path() {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(os_error_text(ec));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return folder / ("fm26_bundle_" + std::to_string(seconds) + ".bundle");
}

// Streams the body into a new temporary file; answers the file's path.
std::expected<fs::path, std::string> save_body(http::Response& response, Progress& progress) {
  const auto path = temporary_file_path();
  if (!path) return std::unexpected("Error creating temp file: " + path.error());
  auto file = BufferedFile::create_new(*path);
  if (!file) return std::unexpected("Error creating temp file: " + file.error());

  std::string write_error;
  const auto streamed = response.stream([&](std::span<const char> chunk) {
    if (auto written = file->write(chunk); !written) {
      write_error = written.error();
      return false;
    }
    progress.received(chunk.size());
    return true;
  });
  if (!streamed) return std::unexpected("Error reading download stream: " + streamed.error());
  if (!write_error.empty()) return std::unexpected("Error writing download: " + write_error);

  if (auto flushed = file->flush(); !flushed) {
    return std::unexpected("Error flushing file: " + flushed.error());
  }
  if (auto closed = file->close(); !closed) {
    return std::unexpected("Error flushing file: " + closed.error());
  }
  return *path;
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

}  // namespace

std::expected<void, std::string> download_bundle(EventSink& events, std::string_view address,
                                                 const fs::path& game_bundle,
                                                 const Settings& settings) {
  const auto client = http::Client::create(settings.client);
  if (!client) return std::unexpected("Failed to create HTTP client: " + client.error());

  auto response = fetch_bundle(*client, address, settings.host);
  if (!response) return std::unexpected(std::move(response.error()));

  Progress progress(events, response->content_length().value_or(0));
  progress.starting();
  const auto temporary = save_body(*response, progress);
  if (!temporary) return std::unexpected(temporary.error());
  const auto size = check_size(*temporary, response->content_length().value_or(0));
  if (!size) return std::unexpected(size.error());
  progress.completed();

  if (auto copied = replace_with_copy(*temporary, game_bundle); !copied) {
    return std::unexpected("Error copying downloaded file: " + copied.error());
  }
  std::error_code ignored;
  fs::remove(*temporary, ignored);
  return {};
}

}  // namespace torvane::download
