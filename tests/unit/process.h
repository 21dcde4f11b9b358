// SPDX-License-Identifier: MIT
// Child processes for tests: the built `torvane` watched from outside, pieces of a test
// that must not touch the test process (dropped privileges, resource limits), and what is
// written to fd 1.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace torvane::test {

// What was written to standard output (fd 1, so log_line too) while `body` ran.
std::string capture_stdout(const std::function<void()>& body);

// What `body` answered, and what it wrote to standard output meanwhile.
template <typename Body>
auto with_stdout(Body&& body) {
  std::optional<std::invoke_result_t<Body>> answer;
  std::string out = capture_stdout([&] { answer.emplace(body()); });
  return std::pair(std::move(*answer), std::move(out));
}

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
// `while_running` gets the child's id once it has started, before the wait for its end.
Finished run_program(const std::string& binary, const std::vector<std::string>& args,
                     const EnvChanges& env = {},
                     const std::function<void(pid_t)>& while_running = {});

// Runs `body` in a child process and returns the text it returned; a child that dies
// without answering gives "child failed: ..." instead.
std::string run_in_child(const std::function<std::string()>& body);

// Runs `body` in a child that the kernel kills (SIGXFSZ, no core file) as soon as it
// writes beyond `limit` bytes into any file: a crash at an exact point of a copy. Answers
// "killed" when that happened, else what `body` or run_in_child answered.
std::string killed_after_writing(unsigned long limit, const std::function<std::string()>& body);

// run_in_child for code that might block for ever or read without end: the child is
// stopped after `seconds` and gets at most 1 GiB of address space.
std::string run_in_bounded_child(const std::function<std::string()>& body, unsigned seconds = 10);

// The same, after the child has switched to the unprivileged user and group nobody (65534).
std::string run_as_nobody(const std::function<std::string()>& body);

}  // namespace torvane::test
