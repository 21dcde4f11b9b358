// Runs a piece of a test in a forked child, for what must not touch the test process:
// dropped privileges, resource limits. The child's answer comes back as text.
#pragma once

#include <functional>
#include <string>

namespace torvane::testing {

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

}  // namespace torvane::testing
