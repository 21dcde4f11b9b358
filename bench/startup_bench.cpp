// SPDX-License-Identifier: MIT
// Start-up cost of a headless call: `torvane invoke get_current_version` as a process, its
// median wall time and peak resident memory over repeated runs, against `/bin/true` (the bare
// cost of starting a process) and `python3 -c pass` (a small interpreter) in the same run.
//
//   build-bench/bench/startup_bench build-bench/torvane [RUNS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Run {
  double milliseconds;
  long peak_kib;
};

Run run_once(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);  // else the child's freopen writes the parent's pending lines again
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    std::exit(1);
  }
  return {took.count(), usage.ru_maxrss};
}

Run median_of(const std::vector<std::string>& command, int runs) {
  std::vector<double> times;
  std::vector<long> peaks;
  for (int i = 0; i < runs; ++i) {
    const Run run = run_once(command);
    times.push_back(run.milliseconds);
    peaks.push_back(run.peak_kib);
  }
  std::ranges::sort(times);
  std::ranges::sort(peaks);
  return {times[times.size() / 2], peaks[peaks.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: startup_bench PATH_OF_TORVANE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 51;
  const std::vector<std::pair<const char*, std::vector<std::string>>> commands = {
      {"/bin/true", {"/bin/true"}},
      {"python3 -c pass", {"python3", "-c", "pass"}},
      {"torvane invoke get_current_version", {argv[1], "invoke", "get_current_version"}},
  };
  std::printf("median of %d runs each\n", runs);
  std::printf("%-38s %10s %10s %10s\n", "command", "ms", "peak MiB", "x true");
  double reference = 0;
  for (const auto& [label, command] : commands) {
    run_once(command);  // warm the page cache
    const Run run = median_of(command, runs);
    if (reference == 0) reference = run.milliseconds;
    std::printf("%-38s %10.2f %10.1f %10.1f\n", label, run.milliseconds, run.peak_kib / 1024.0,
                run.milliseconds / reference);
  }
}
