// Helpers for tests that watch the program from outside: running the built `torvane`,
// capturing what is written to fd 1.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvane::testing {

// What log_line wrote to standard output while `body` ran.
std::string capture_stdout(const std::function<void()>& body);

struct Finished {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Environment changes for a child: {"NAME", "value"} sets, {"NAME", nullopt} removes.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs the built program with `args` in the current working folder and environment
// (with `env` applied) and waits for it.
Finished run_torvane(const std::vector<std::string>& args, const EnvChanges& env = {});

// The same for another build of the program, such as one with a test hosted table.
Finished run_program(const std::string& binary, const std::vector<std::string>& args,
                     const EnvChanges& env = {});

}  // namespace torvane::testing
