// SPDX-License-Identifier: MIT
// Whole small text files (settings, Steam's library list): read or written in one call,
// with the system's own error description on failure.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/support/errors.h"

namespace torvane {

// The whole content of a regular file (links followed). A FIFO would block the reader
// for ever and a device such as /dev/zero never ends, so anything but a regular file is
// refused without reading: a folder with the system's "Is a directory (os error 21)",
// anything else with "not a regular file". A failure of the system gives its description.
std::expected<std::string, Error> read_regular_file(const std::filesystem::path& file);

// read_regular_file, and the content must be valid UTF-8; otherwise "stream did not
// contain valid UTF-8".
std::expected<std::string, Error> read_utf8_file(const std::filesystem::path& file);

// The whole content of a small regular file of Torvane's own (a record beside a bundle),
// opened without following a link: a link, anything but a regular file, or a file over
// `limit` bytes is refused with a short description.
std::expected<std::string, Error> read_small_file(const std::filesystem::path& file,
                                                  std::size_t limit);

// Reads from `fd` into `data` until `size` bytes or the end of the file: the bytes read,
// or the errno of a failed read.
std::expected<std::size_t, int> read_up_to(int fd, char* data, std::size_t size);

// Creates the file or replaces its whole content with `text`. A FIFO that nobody reads
// fails with the system's "No such device or address (os error 6)" instead of waiting.
std::expected<void, Error> write_text_file(const std::filesystem::path& file,
                                           std::string_view text);

// Replaces `file` with `text` as a whole: written to a temporary file beside it, flushed and
// renamed over it, so a reader sees the old content or the new, never a part of either.
std::expected<void, Error> write_text_file_atomically(const std::filesystem::path& file,
                                                      std::string_view text);

}  // namespace torvane
