// SPDX-License-Identifier: MIT
// Handing a folder or a web address to the desktop's opener (`open` on macOS,
// `xdg-open` elsewhere), started without a shell. The opener's own verdict is awaited for
// a moment, so a desktop that cannot open the item is reported instead of doing nothing.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "core/platform/platform.h"
#include "core/support/errors.h"

namespace torvane::shell {

inline constexpr const char* opener_program = platform::opener(platform::current_os);

// How long an opener may take to say it failed. One that has not finished by then is
// opening the item (xdg-open may wait for the program it started) and counts as success.
inline constexpr std::chrono::milliseconds opener_verdict_time{3000};

// Only an existing local folder, named by an absolute path. Fails with
// "Could not open {path}: {reason}" when the desktop cannot open it.
std::expected<void, Error> open_directory(std::string_view path);

// Only http and https addresses: the update document that supplies one comes from the
// network, and another scheme could start a local program. Fails with
// "Could not open {url}: {reason}" when the desktop cannot open it.
std::expected<void, Error> open_url(std::string_view url);

}  // namespace torvane::shell
