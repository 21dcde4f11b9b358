// SPDX-License-Identifier: MIT
// inspect_bundle on the bundles named on the command line: the time of one call in process,
// and `torvane invoke inspect_bundle` against `torvane invoke get_current_version` (the
// program's start-up), each the median of 21 runs. The goal: a few milliseconds at most
// beyond start-up, whatever the bundle's size.
//   inspect_bench TORVANE BUNDLE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bundle/bundle.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int runs = 21;

template <typename F>
double median_ms(F&& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::ranges::sort(times);
  return times[runs / 2];
}

double program_ms(const std::string& command) {
  return median_ms([&] {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) std::exit(1);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: inspect_bench TORVANE BUNDLE...\n");
    return 2;
  }
  const std::string program = argv[1];
  const double start_up = program_ms("'" + program + "' invoke get_current_version");
  std::printf("start-up (invoke get_current_version): %.2f ms\n", start_up);
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    const auto info = torvane::bundle::inspect_bundle(path);
    if (!info) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), info.error().text.c_str());
      return 1;
    }
    const double in_process = median_ms([&] { (void)torvane::bundle::inspect_bundle(path); });
    const double invoked =
        program_ms("'" + program + "' invoke inspect_bundle '{\"path\":\"" + path + "\"}'");
    std::printf(
        "%s (%llu bytes, %s): in process %.3f ms; invoke %.2f ms, %.2f ms beyond start-up "
        "(%.2fx)\n",
        path.c_str(), static_cast<unsigned long long>(info->size), info->compression.c_str(),
        in_process, invoked, invoked - start_up, invoked / start_up);
  }
}
