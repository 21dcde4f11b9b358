// Whole small text files (settings, Steam's library list): read or written in one call,
// with the system's own error description on failure.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace torvane {

// The whole file, which must be valid UTF-8; otherwise "stream did not contain valid
// UTF-8". A failure of the system gives its description.
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& file);

// Creates the file or replaces its whole content with `text`.
std::expected<void, std::string> write_text_file(const std::filesystem::path& file,
                                                 std::string_view text);

}  // namespace torvane
