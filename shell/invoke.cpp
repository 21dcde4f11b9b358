// SPDX-License-Identifier: MIT
#include "shell/invoke.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "core/support/log.h"
#include "core/support/stop.h"
#include "shell/commands.h"
#include "shell/runtime.h"

namespace torvane::shell {
namespace {

class StderrEvents final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    const std::string line = std::string(event) + " " + json_text(payload) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

 private:
  std::mutex mutex_;
};

// SIGINT and SIGTERM stop a running install the way Cancel does, so that what it leaves
// behind can be resumed. The signals are blocked in every thread and taken by one thread
// of their own, which may then do what a signal handler may not.
class StopOnSignals {
 public:
  StopOnSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    waiter_ = std::thread([this, done = done_.get_token()] {
      bool signalled = false;
      constexpr timespec tick{0, 100'000'000};
      while (!done.stop_requested()) {
        if (sigtimedwait(&signals_, nullptr, &tick) > 0) signalled = true;
        // Again at every tick: an install that had not yet begun when the signal came
        // is stopped as soon as it does.
        if (signalled) cancel_running_installs();
      }
    });
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;
  ~StopOnSignals() {
    done_.request_stop();
    waiter_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t signals_{};
  sigset_t previous_{};
  StopSource done_;
  std::thread waiter_;
};

int usage(std::string_view problem) {
  std::fprintf(stderr, "torvane invoke: %.*s\nusage: torvane invoke NAME [ARGS_JSON] | --list\n",
               static_cast<int>(problem.size()), problem.data());
  return 2;
}

int report(const Answer& answer) {
  if (answer) {
    log_line(json_text(*answer));
    return 0;
  }
  log_line(json_text(Json(answer.error().text)));
  return 1;
}

}  // namespace

// From the table itself, an optional key in brackets: scripts and the manual page see what
// the page can call.
int list_commands() {
  std::size_t width = 0;
  for (const Command& command : command_table()) width = std::max(width, command.name.size());
  std::string listing;
  for (const Command& command : command_table()) {
    listing += command.name;
    listing.append(width - command.name.size() + 2, ' ');
    listing += command.runs == Runs::main ? "main" : "task";
    for (const Param& param : command.params) {
      listing += param.optional ? " [" : " ";
      listing += param.key;
      if (param.optional) listing += "]";
    }
    listing += "\n";
  }
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  return 0;
}

int run_invoke(std::span<const std::string_view> args) {
  if (args.empty() || args[0].empty()) return usage("missing command name");
  if (args[0] == "--list") return args.size() == 1 ? list_commands() : usage("too many arguments");
  if (args.size() > 2) return usage("too many arguments");
  Json call_args = Json::object();
  if (args.size() == 2) {
    call_args = Json::parse(args[1], nullptr, /*allow_exceptions=*/false);
    if (!call_args.is_object()) return usage("the arguments must be one JSON object");
  }

  const Command* command = find_command(args[0]);
  if (command == nullptr) return report(std::unexpected(not_found_text(args[0])));

  StderrEvents events;
  if (command->runs == Runs::main) return report(run_command(*command, call_args, events));

  // Before the runtime's thread starts, so that it inherits the blocked signals.
  const StopOnSignals stop_on_signals;
  Runtime runtime(1);
  std::promise<Answer> answered;
  runtime.spawn([&] { answered.set_value(run_command(*command, call_args, events)); });
  return report(answered.get_future().get());
}

}  // namespace torvane::shell
