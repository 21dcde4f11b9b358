// SPDX-License-Identifier: MIT
// Running the program and its reference tools as a user would, as processes, and timing a
// step with the disk settled before it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace torvane::bench {

struct Run {
  bool started = false;
  bool ok = false;
  long peak_rss_kib = 0;
};

// Runs a program found on PATH (or by its path) with its output discarded (the program's
// progress events go to standard error), and waits.
inline Run run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return {};
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return {true, WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss};
}

// Seconds that `body` takes, after a sync: writes left over from the previous step must not
// land in this one's time.
inline double seconds_after_sync(const std::function<void()>& body) {
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace torvane::bench
