// SPDX-License-Identifier: MIT
// A request to stop a long operation: the one who asks holds a StopSource, the work holds
// its StopToken and looks at it between steps. Our own small type, because not every
// standard library the core is built with has <stop_token>.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/support/errors.h"

namespace torvane {

// What a step that is not a download answers once stopped (a download says so itself).
inline constexpr std::string_view cancelled_step_text = "Cancelled";
inline Error cancelled_step_error() {
  return Error(ErrorKind::cancelled, std::string(cancelled_step_text));
}

class StopToken {
 public:
  // A token that no one can stop: the default for work that cannot be cancelled.
  StopToken() = default;

  bool stop_requested() const noexcept { return flag_ && flag_->load(std::memory_order_acquire); }
  // Whether anyone could ask this token to stop: work that cannot be stopped may take
  // larger steps.
  bool stop_possible() const noexcept { return flag_ != nullptr; }

 private:
  friend class StopSource;
  explicit StopToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<const std::atomic<bool>> flag_;
};

class StopSource {
 public:
  StopSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void request_stop() noexcept { flag_->store(true, std::memory_order_release); }
  bool stop_requested() const noexcept { return flag_->load(std::memory_order_acquire); }
  StopToken get_token() const { return StopToken(flag_); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace torvane
