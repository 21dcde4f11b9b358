// SPDX-License-Identifier: MIT
#include "core/support/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "core/support/errors.h"
#include "core/support/text.h"
#include "core/support/unique_fd.h"

namespace torvane {

// Opens with O_NONBLOCK and without O_NOFOLLOW, so links are followed. The type checks use fstat
// on the descriptor that was opened rather than on the path, so the file that passes them is the
// one that is read. An empty regular file gives an empty string.
std::expected<std::string, Error> read_regular_file(const std::filesystem::path& file) {
  // Opening a FIFO without O_NONBLOCK waits for a writer; fstat then tells what was opened.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  // Checked before the general test so that a folder gets the system's EISDIR description rather
  // than "not a regular file".
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  std::string text;
  // The content grows by appending 16 KiB chunks until read returns 0, so the size fstat reported
  // plays no part here.
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A read cut short by a signal is retried rather than reported.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// A failed read is passed on unchanged. Only content that was read in full is checked as UTF-8.
std::expected<std::string, Error> read_utf8_file(const std::filesystem::path& file) {
  auto text = read_regular_file(file);
  if (!text) return text;
  if (!is_valid_utf8(*text)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return text;
}

// Loops because one read may return fewer bytes than asked. For example, size 10 with reads of 4
// and then 6 gives 10, and end of file after 4 gives 4. A size of 0 returns 0 without calling
// read.
std::expected<std::size_t, int> read_up_to(int fd, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<std::string, Error> read_small_file(const std::filesystem::path& file,
                                                  std::size_t limit) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_NONBLOCK
  // keeps a FIFO from blocking before the type check refuses it.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  const auto too_large = [] { return std::unexpected(std::string("larger than it can be")); };
  // Refused on the reported size before anything is allocated or read.
  if (static_cast<std::uint64_t>(info.st_size) > limit) return too_large();
  // One byte more than the size said: a file that grew meanwhile is caught too.
  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  const auto got = read_up_to(fd.get(), text.data(), text.size());
  if (!got) return std::unexpected(os_error_text(got.error()));
  // The count actually read decides the limit, not st_size. With limit 100 and st_size 100, the
  // buffer holds 101 bytes. If the file has grown, 101 bytes come back and are refused.
  if (*got > limit) return too_large();
  // Trims the extra byte, or the unfilled zeros when the file shrank between fstat and read.
  text.resize(*got);
  return text;
}

// O_TRUNC drops the old content before writing. Mode 0666 applies only when the file is created
// and is reduced by the umask.
std::expected<void, Error> write_text_file(const std::filesystem::path& file,
                                           std::string_view text) {
  // A FIFO without a reader would block the open for ever; O_NONBLOCK makes it fail with
  // ENXIO instead and changes nothing for a regular file.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  while (!text.empty()) {
    const ssize_t written = ::write(fd.get(), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(os_error_text(errno));
    // A partial write advances past the bytes taken, and the loop writes the rest.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // Closed explicitly so that an error close reports is returned; the destructor would ignore it.
  if (fd.close() != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// The temporary name is the target's path plus ".XXXXXX". mkstemp replaces the six X characters to
// make a new file and opens it. Keeping it beside the target keeps the rename within one
// directory.
std::expected<void, Error> write_text_file_atomically(const std::filesystem::path& file,
                                                      std::string_view text) {
  std::string temporary = file.string() + ".XXXXXX";
  UniqueFd fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  // `errno` is evaluated as the argument before unlink runs, so the reported error is the failing
  // call's, not unlink's. Every failure after mkstemp removes the temporary file.
  const auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error));
  };
  while (!text.empty()) {
    const ssize_t written = ::write(fd.get(), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(errno);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // fchmod gives the result mode 0644 regardless of the mode mkstemp created it with. fsync puts
  // the bytes on disk before the rename makes them visible under the real name.
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0) return fail(errno);
  // After close the holder is -1, so the destructor does not close the number again.
  if (fd.close() != 0) return fail(errno);
  // rename replaces an existing `file` in a single step, so no moment exists without one of the
  // two contents.
  if (::rename(temporary.c_str(), file.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace torvane
