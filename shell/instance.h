// SPDX-License-Identifier: MIT
// One window per user. The first start takes a lock beside the socket and listens on it, in a
// private folder; a later start hands its arguments (one-click links) to that window and ends,
// so a link opened from the browser lands in the window the player already has.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/support/errors.h"
#include "core/support/unique_fd.h"

namespace torvane::shell {

// $XDG_RUNTIME_DIR/torvane/window.socket, else the same name in the cache folder; none without
// either.
std::optional<std::filesystem::path> window_socket_path();

// True when a running window took `links` (an empty list asks it only to come forward).
bool hand_to_running_window(const std::filesystem::path& socket,
                            std::span<const std::string> links);

// The first start's hold on the socket: the listener, and the lock that tells later starts that
// a window listens (or is about to). Both stay open as long as the window.
struct WindowListener {
  UniqueFd socket;
  UniqueFd lock;
};

// Decides between two starts, however close together: the one that takes the lock beside
// `socket` listens there and gets the listener; any other hands `links` to it, waiting up to
// `patience` for it to listen, and gets none. With `hand_over` false (a window driven by
// WebDriver) a start never hands over: it listens when it gets the lock and otherwise fails at
// once. The socket's folder is made private first, and whatever stands at its own names that
// is not a folder, lock file or socket of this user's (a planted link) is replaced, never
// followed. The error is the reason when no listener can be made; the window then opens
// without one.
std::expected<std::optional<WindowListener>, Error> claim_window(
    const std::filesystem::path& socket, std::span<const std::string> links, bool hand_over,
    std::chrono::milliseconds patience = std::chrono::seconds(5));

// Serves `listener` on a thread of its own for the rest of the process: each later start's
// message is cut into its lines and each line handed to `on_line` on that thread; a start
// with no links hands one empty line. A message longer than one link at its limit is not
// read as links: `on_too_long` is called instead.
void serve_later_starts(UniqueFd listener, std::function<void(std::string)> on_line,
                        std::function<void()> on_too_long);

}  // namespace torvane::shell
