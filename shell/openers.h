// SPDX-License-Identifier: MIT
// Handing a folder or a web address to the desktop's opener (`open` on macOS,
// `xdg-open` elsewhere), started without a shell and without waiting for it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/platform/platform.h"

namespace torvane::shell {

inline constexpr const char* opener_program = platform::opener(platform::current_os);

// Only an existing local folder, named by an absolute path.
std::expected<void, std::string> open_directory(std::string_view path);

// Only http and https addresses: the update document that supplies one comes from the
// network, and another scheme could start a local program.
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace torvane::shell
