// Handing a folder or a web address to the desktop's opener (`open` on macOS,
// `xdg-open` elsewhere), started without a shell and without waiting for it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace torvane::shell {

// The desktop's opener, looked up through PATH.
#ifdef __APPLE__
inline constexpr char opener_program[] = "open";
#else
inline constexpr char opener_program[] = "xdg-open";
#endif

// Only an existing local folder, named by an absolute path.
std::expected<void, std::string> open_directory(std::string_view path);

// Only http and https addresses: the update document that supplies one comes from the
// network, and another scheme could start a local program.
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace torvane::shell
