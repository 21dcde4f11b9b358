// SPDX-License-Identifier: MIT
// The one door through which the core tells the page something while a command runs.
// The shell implements it: stderr lines under `torvane invoke`, the web view in the window.
#pragma once

#include <string_view>

#include "core/support/json.h"

namespace torvane {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Must not block on the page; a delivery that fails is dropped.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace torvane
