// SPDX-License-Identifier: MIT
// The `download-progress` events of one download: the whole percentage, throttled to its
// changes and to every 100000 bytes, with the speed over the last seconds and the time
// left, once there is enough data to tell a speed. The count never goes back: bytes received again
// after a restart are not told.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "core/support/events.h"

namespace torvane::download {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  Progress(EventSink& events, std::uint64_t total) : events_(events), total_(total) {}

  void starting();
  // `count` is how many bytes of the body the file now holds.
  void reached(std::uint64_t count);
  void completed(std::uint64_t count);

 private:
  static constexpr std::uint64_t step = 100000;
  // Without a total there is no percentage: the count alone is told, every megabyte.
  static constexpr std::uint64_t count_step = 1000000;
  static constexpr auto speed_window = std::chrono::seconds(3);
  // Less data than this says nothing about the line: the first chunks come from buffers
  // filled before the count began.
  static constexpr auto first_speed_after = std::chrono::milliseconds(250);

  int percentage_of(std::uint64_t count) const;
  std::optional<double> bytes_per_second(Clock::time_point now);

  EventSink& events_;
  std::uint64_t total_;
  std::uint64_t told_ = 0;
  int last_sent_ = 0;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
  std::optional<Clock::time_point> first_data_;
};

}  // namespace torvane::download
