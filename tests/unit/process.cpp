#include "tests/unit/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace torvane::testing {
namespace {

void apply(const EnvChanges& env) {
  for (const auto& [name, value] : env) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

int exit_status_of(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that is removed again when the helper returns.
std::string temporary_file() {
  std::string pattern = (std::filesystem::temp_directory_path() / "torvane-out-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  close(fd);
  return pattern;
}

std::string take_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  std::filesystem::remove(path);
  return text;
}

}  // namespace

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

Finished run_program(const std::string& binary, const std::vector<std::string>& args,
                     const EnvChanges& env) {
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
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Finished finished;
  finished.exit_status = exit_status_of(pid);
  finished.out = take_file(out_path);
  finished.err = take_file(err_path);
  return finished;
}

}  // namespace torvane::testing
