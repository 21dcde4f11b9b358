// SPDX-License-Identifier: MIT
// One window per user. The first start listens on a socket in a private folder; a later start
// hands its arguments (one-click links) to that window and ends, so a link opened from the
// browser lands in the window the player already has.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/support/unique_fd.h"

namespace torvane::shell {

// $XDG_RUNTIME_DIR/torvane/window.socket, else the same name in the cache folder; none without
// either.
std::optional<std::filesystem::path> window_socket_path();

// True when a running window took `links` (an empty list asks it only to come forward).
bool hand_to_running_window(const std::filesystem::path& socket,
                            std::span<const std::string> links);

// Listens at `socket` in a folder only this user may enter, replacing a socket nobody answers
// on. The error is the reason when no listener can be made; the window then opens without one.
std::expected<UniqueFd, std::string> listen_for_later_starts(const std::filesystem::path& socket);

// Serves `listener` on a thread of its own for the rest of the process: each later start's
// message is cut into its lines and each line handed to `on_line` on that thread; a start
// with no links hands one empty line. A message longer than one link at its limit is not
// read as links: `on_too_long` is called instead.
void serve_later_starts(UniqueFd listener, std::function<void(std::string)> on_line,
                        std::function<void()> on_too_long);

}  // namespace torvane::shell
