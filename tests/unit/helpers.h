// SPDX-License-Identifier: MIT
// Small pieces that many tests share: test data, an event sink for commands that should
// stay silent, and environment changes undone at scope end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/events.h"

namespace torvane::test {

// `size` bytes of noise, the same for the same size: large files that no copy can fake.
std::string random_bytes(std::size_t size);

// The lines of `text` without their line feeds, as log output is checked.
std::vector<std::string> lines_of(const std::string& text);

// For calls that must not report progress: any event fails the test.
class NoEvents final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override;
};

// Sets (or with nullopt removes) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace torvane::test
