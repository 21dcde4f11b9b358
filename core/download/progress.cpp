// SPDX-License-Identifier: MIT
#include "core/download/progress.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/support/json.h"

namespace torvane::download {

void Progress::starting() {
  Json payload;
  payload["progress"] = 0;
  payload["status"] = "starting";
  payload["total"] = total_;
  events_.emit("download-progress", payload);
}

void Progress::reached(std::uint64_t count) {
  // A count not above what was already told is ignored, which keeps the reported count from going
  // back after restart().
  if (count <= told_) return;
  const auto now = Clock::now();
  if (!first_data_) first_data_ = now;
  samples_.emplace_back(now, count);
  // Without a total, an event is forced whenever the count crosses a megabyte boundary. For
  // example, going from 1,900,000 to 2,100,000 bytes crosses one.
  const bool counted_on = total_ == 0 && count / count_step != told_ / count_step;
  told_ = count;
  const auto speed = bytes_per_second(now);
  const int percentage = percentage_of(count);
  // told_ and the speed samples are updated even when the event itself is skipped.
  if (count % step != 0 && percentage == last_sent_ && !counted_on) return;
  last_sent_ = percentage;

  std::optional<std::uint64_t> left;
  std::optional<std::uint64_t> whole_speed;
  if (speed) whole_speed = static_cast<std::uint64_t>(*speed);
  if (total_ > count && speed && *speed > 0) {
    // Rounded up: 50,000,000 bytes left at 2,000,000 B/s gives 25 seconds. secondsLeft is null
    // when the total is unknown or reached, or when there is no speed yet.
    left = static_cast<std::uint64_t>(std::ceil(static_cast<double>(total_ - count) / *speed));
  }
  Json payload;
  payload["bytesPerSecond"] = json_or_null(whole_speed);
  payload["downloaded"] = count;
  payload["progress"] = percentage;
  payload["secondsLeft"] = json_or_null(left);
  payload["status"] = "downloading";
  payload["total"] = total_;
  events_.emit("download-progress", payload);
}

void Progress::completed(std::uint64_t count) {
  Json payload;
  // The reported count never falls below the last one already told.
  payload["downloaded"] = std::max(count, told_);
  payload["progress"] = 100;
  payload["status"] = "completed";
  payload["total"] = total_;
  events_.emit("download-progress", payload);
}

int Progress::percentage_of(std::uint64_t count) const {
  if (total_ == 0) return 0;
  const double done = static_cast<double>(count) / static_cast<double>(total_) * 100.0;
  // The percentage is truncated and capped: 999 of 1000 bytes gives 99, and a count beyond the
  // total gives 100.
  return static_cast<int>(std::min(done, 100.0));
}

// The average over the samples of the last few seconds; the oldest sample kept is the
// last one before the window, so that a slow trickle still has two points.
std::optional<double> Progress::bytes_per_second(Clock::time_point now) {
  // reached() sets first_data_ before calling this function. Within 250 ms of it, there is no
  // speed, and bytesPerSecond is null.
  if (now - *first_data_ < first_speed_after) return std::nullopt;
  while (samples_.size() > 2 && now - samples_[1].first >= speed_window) samples_.pop_front();
  if (samples_.size() < 2) return 0;
  const auto& [first_time, first_count] = samples_.front();
  const double seconds = std::chrono::duration<double>(now - first_time).count();
  if (seconds <= 0) return 0;
  return static_cast<double>(samples_.back().second - first_count) / seconds;
}

}  // namespace torvane::download
