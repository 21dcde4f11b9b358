/*
 * Runs a test body in a forked child and brings back the string it returns through a pipe, so
 * resource limits, identity changes and blocking calls never touch the test process. run_in_child
 * does the fork, the transfer and the exit check. The other three helpers wrap the body in a
 * lambda that first sets limits or drops identity, then hand it to run_in_child. Failures in setup
 * or in the child's exit come back as text beginning "child failed:" rather than as exceptions,
 * and killed_after_writing turns the one failure it expects into "killed".
 */
#include "tests/unit/child_process.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace torvane::testing {

// An empty answer writes nothing and comes back as "". A child that exits non-zero is reported
// with its raw wait status, not its exit code. For example, exit code 1 shows up as "child failed:
// status 256".
std::string run_in_child(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return std::string("child failed: pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid < 0) return std::string("child failed: fork: ") + std::strerror(errno);
  if (pid == 0) {
    ::close(channel[0]);
    // The body runs only in the child, so anything it changes dies with the child.
    const std::string answer = body();
    std::size_t written = 0;
    while (written < answer.size()) {
      const ssize_t n = ::write(channel[1], answer.data() + written, answer.size() - written);
      // _exit leaves without running atexit handlers or static destructors copied from the parent,
      // so the test framework's state is not torn down twice.
      if (n <= 0) ::_exit(1);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) answer.append(buffer, n);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child failed: status " + std::to_string(status);
  }
  return answer;
}

std::string killed_after_writing(unsigned long limit, const std::function<std::string()>& body) {
  const std::string answer = run_in_child([&]() -> std::string {
    // No core file keeps the core-dump flag out of the wait status. A death by SIGXFSZ then leaves
    // a raw status equal to the signal number, which is the exact text compared below.
    const rlimit no_core{0, 0};
    // RLIMIT_FSIZE caps each file the body writes at limit bytes. A write past the cap raises
    // SIGXFSZ, whose default action kills the child.
    const rlimit size{limit, limit};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0) {
      return std::string("child failed: setrlimit: ") + std::strerror(errno);
    }
    return body();
  });
  return answer == "child failed: status " + std::to_string(SIGXFSZ) ? "killed" : answer;
}

std::string run_in_bounded_child(const std::function<std::string()>& body, unsigned seconds) {
  return run_in_child([&] {
    // 1 << 30 is 1,073,741,824 bytes of address space. A runaway allocation fails instead of
    // exhausting the machine.
    constexpr rlim_t one_gib = rlim_t(1) << 30;
    const rlimit memory{one_gib, one_gib};
    ::setrlimit(RLIMIT_AS, &memory);
    ::alarm(seconds);
    return body();
  });
}

std::string run_as_nobody(const std::function<std::string()>& body) {
  return run_in_child([&]() -> std::string {
    constexpr int nobody = 65534;
    // The supplementary groups are dropped first and the gid before the uid, because once the uid
    // changes the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
      return std::string("child failed: cannot drop privileges: ") + std::strerror(errno);
    }
    return body();
  });
}

}  // namespace torvane::testing
