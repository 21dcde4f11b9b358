// SPDX-License-Identifier: MIT
// Start-up helpers of the window program.
#pragma once

#include <cstddef>
#include <functional>

namespace torvane::shell {

inline constexpr std::size_t startup_stack_size = 8 * 1024 * 1024;

// Runs `job` on a new thread with a `stack_size` stack and waits for it; false when the thread
// cannot be created.
bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& job);

}  // namespace torvane::shell
