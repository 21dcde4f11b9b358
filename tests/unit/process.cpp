// SPDX-License-Identifier: MIT
#include "tests/unit/process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace torvane::test {
namespace {

// Runs in the forked child only, so the test process's own environment is never changed. A missing
// value unsets the variable; a present one overwrites it.
void apply(const EnvChanges& env) {
  for (const auto& [name, value] : env) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

// Waits until waitpid succeeds. A program ended by a signal gives -1, which no exit status can
// equal.
int exit_status_of(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that is removed again when the helper returns.
std::string temporary_file() {
  // mkstemp replaces the X's in place and creates the file empty. The descriptor is closed, so the
  // file can be reopened by name, even in a child.
  std::string pattern = (std::filesystem::temp_directory_path() / "torvane-out-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  close(fd);
  return pattern;
}

// Reads the whole file as bytes and then deletes it, so each temporary file is read once.
std::string take_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  std::filesystem::remove(path);
  return text;
}

}  // namespace

// The first flush keeps earlier buffered output out of the file. The second flush makes sure
// everything `body` printed reaches the file before the saved descriptor is restored.
std::string capture_stdout(const std::function<void()>& body) {
  std::fflush(stdout);
  const std::string path = temporary_file();
  const int saved = dup(STDOUT_FILENO);
  const int file = open(path.c_str(), O_WRONLY | O_TRUNC);
  dup2(file, STDOUT_FILENO);
  close(file);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return take_file(path);
}

Finished run_torvane(const std::vector<std::string>& args, const EnvChanges& env) {
  return run_program(TORVANE_BINARY, args, env);
}

// The argument array is built before fork, so the child only opens, duplicates and executes. The
// pointers into argv_text stay valid because the child never returns from this frame.
Finished run_program(const std::string& binary, const std::vector<std::string>& args,
                     const EnvChanges& env, const std::function<void(pid_t)>& while_running) {
  const std::string out_path = temporary_file();
  const std::string err_path = temporary_file();
  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    apply(env);
    const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    // Standard input comes from /dev/null, so the program never waits for input from the test.
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Exit status 127 marks a failed execv. _exit skips the parent's exit handlers and buffered
    // output in the child.
    _exit(127);
  }
  // Gets the pid before the wait, so it can act on the program while it is still running.
  if (while_running) while_running(pid);
  Finished finished;
  finished.exit_status = exit_status_of(pid);
  finished.out = take_file(out_path);
  finished.err = take_file(err_path);
  return finished;
}

// Runs `body` in a forked child and returns its answer through a pipe. Failures of the helper
// itself come back as text starting with "child failed:".
std::string run_in_child(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return std::string("child failed: pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid < 0) return std::string("child failed: fork: ") + std::strerror(errno);
  if (pid == 0) {
    ::close(channel[0]);
    const std::string answer = body();
    std::size_t written = 0;
    while (written < answer.size()) {
      const ssize_t n = ::write(channel[1], answer.data() + written, answer.size() - written);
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
  // `status` is the raw wait status, so a child killed by a signal reports that signal's number
  // here, with no core-dump bit set.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child failed: status " + std::to_string(status);
  }
  return answer;
}

std::string killed_after_writing(unsigned long limit, const std::function<std::string()>& body) {
  const std::string answer = run_in_child([&]() -> std::string {
    const rlimit no_core{0, 0};
    const rlimit size{limit, limit};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0) {
      return std::string("child failed: setrlimit: ") + std::strerror(errno);
    }
    return body();
  });
  // With core dumps disabled, a child killed by SIGXFSZ for writing past `limit` bytes leaves a
  // raw status equal to SIGXFSZ. That exact text is mapped to "killed".
  return answer == "child failed: status " + std::to_string(SIGXFSZ) ? "killed" : answer;
}

std::string run_in_bounded_child(const std::function<std::string()>& body, unsigned seconds) {
  return run_in_child([&] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers map terabytes of shadow memory up front, so the bound is left to the
    // time limit in their builds.
    constexpr rlim_t one_gib = rlim_t(1) << 30;
    const rlimit memory{one_gib, one_gib};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    ::alarm(seconds);
    // If `body` outlives `seconds`, SIGALRM ends the child, and the caller gets a "child failed:
    // status" answer.
    return body();
  });
}

std::string run_as_nobody(const std::function<std::string()>& body) {
  return run_in_child([&]() -> std::string {
    constexpr int nobody = 65534;
    // Supplementary groups and the group id are dropped before the user id, since after setuid the
    // process can no longer change them. Without the rights to do this, the errno text is
    // returned.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
      return std::string("child failed: cannot drop privileges: ") + std::strerror(errno);
    }
    return body();
  });
}

}  // namespace torvane::test
