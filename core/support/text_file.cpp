#include "core/support/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/support/errors.h"
#include "core/support/text.h"

namespace torvane {
namespace {

// Closes the descriptor on every road out of the calling function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failed close (a late write error) can be reported.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& file) {
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!is_valid_utf8(text)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return text;
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& file,
                                                 std::string_view text) {
  Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  while (!text.empty()) {
    const ssize_t written = ::write(fd.get(), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(os_error_text(errno));
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (fd.close() != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace torvane
