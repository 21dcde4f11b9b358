// SPDX-License-Identifier: MIT
// Small pieces that many tests share: test data, an event sink for commands that should
// stay silent, errors printed as kind and text, environment changes undone at scope end, and the
// time limits of tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/errors.h"
#include "core/support/events.h"

namespace torvane {

// A failed expectation on an error shows its kind beside its text.
inline void PrintTo(const Error& error, std::ostream* out) {
  *out << kind_name(error.kind) << ": \"" << error.text << '"';
}

}  // namespace torvane

namespace torvane::test {

// How long a test waits for what must happen (a transfer to finish, a line to arrive, a
// helper to start). Only a fault reaches it, so it is as long as a test may run.
inline constexpr std::chrono::seconds patience{60};

// A sanitizer slows the code under test several times over.
#if defined(__SANITIZE_THREAD__)
inline constexpr int sanitizer_slowdown = 3;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int sanitizer_slowdown = 2;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int sanitizer_slowdown = 3;
#elif __has_feature(address_sanitizer)
inline constexpr int sanitizer_slowdown = 2;
#else
inline constexpr int sanitizer_slowdown = 1;
#endif
#else
inline constexpr int sanitizer_slowdown = 1;
#endif

// A time limit a test means to run into (a server that stalls after the head of its answer),
// stretched under a sanitizer so that what comes before the stall fits in it on a loaded
// machine. Each stall costs the whole limit, so it stays short otherwise.
constexpr std::chrono::milliseconds stall_limit(std::chrono::milliseconds plain) {
  return plain * sanitizer_slowdown;
}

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
