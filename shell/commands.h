// SPDX-License-Identifier: MIT
// The command registry: every command the page (or `torvane invoke`) can call, with its
// argument keys, the thread class it runs on and the core function behind it.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/support/errors.h"
#include "core/support/events.h"
#include "core/support/stop.h"

namespace torvane::shell {

// A command's answer: its JSON result, or the Error whose kind and text the page gets.
using Answer = std::expected<Json, Error>;

enum class Runs {
  main,  // on the main thread, one at a time in arrival order
  task,  // on the runtime's thread pool; may overlap anything
};

struct Param {
  std::string_view key;   // camelCase, as the page sends it
  bool optional = false;  // optional text: missing or null both mean none
};

// Decoded arguments, one per Param in the row's order; nullopt only for optional ones.
using Values = std::vector<std::optional<std::string>>;

using Run = Answer (*)(const Values& values, EventSink& events);
// A command that Cancel (`cancel_download`) stops, at whatever step it is.
using StoppableRun = Answer (*)(const Values& values, EventSink& events, StopToken stop);

struct Command {
  std::string_view name;
  std::vector<Param> params;
  Runs runs;
  std::variant<Run, StoppableRun> run;
  // Set for a task that must never overlap itself: while one runs, a second call is refused
  // with this text. The page's overlay is not the only caller.
  std::string_view busy_text = {};

  bool stoppable() const { return std::holds_alternative<StoppableRun>(run); }
};

std::span<const Command> command_table();

// A stop request that Cancel reaches for as long as it lives. The bridge makes one when a
// stoppable command's message arrives, so that a Cancel that comes while the task still
// waits for a worker is not lost.
class StopRequest {
 public:
  StopRequest();
  ~StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  StopToken token() const { return source_.get_token(); }

 private:
  StopSource source_;
};

// Asks every stop request alive to stop, whatever step its command is at; what
// `cancel_download` does.
void cancel_running_installs();

// Compact JSON text; invalid UTF-8 in core texts (paths) is replaced rather than thrown on.
std::string json_text(const Json& value);

const Command* find_command(std::string_view name);

// "command {name} not found": what a call of a name outside the table answers.
std::string not_found_text(std::string_view name);

// Decodes `args` for `command`; the error is the bridge's "invalid args ..." text.
std::expected<Values, Error> decode_args(const Command& command, const Json& args);

// Decodes and runs in the calling thread; the caller decides which thread that is. A
// stoppable command gets a stop request made now.
Answer run_command(const Command& command, const Json& args, EventSink& events);

// The same with the stop request made when the call arrived.
Answer run_command(const Command& command, const Json& args, EventSink& events, StopToken stop);

}  // namespace torvane::shell
