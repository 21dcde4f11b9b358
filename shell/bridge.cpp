// SPDX-License-Identifier: MIT
#include "shell/bridge.h"

#include <algorithm>
#include <expected>
#include <memory>
#include <utility>

#include "core/support/log.h"
#include "shell/add_link.h"
#include "shell/openers.h"

namespace torvane::shell {
namespace {

// The kind travels with the text, so the page tells a cancel from a failure without reading
// the words.
std::string reply_text(const Answer& answer) {
  if (answer) return json_text(Json{{"ok", *answer}});
  return json_text(Json{
      {"error", {{"kind", kind_name(answer.error().kind)}, {"message", answer.error().text}}}});
}

void refuse(const Reply& reply, Error error) {
  return reply(reply_text(std::unexpected(std::move(error))));
}

// The depth is counted while parsing, so a hostile message never becomes a deep tree that a
// later copy, dump or destructor would walk recursively.
std::expected<Json, Error> parse_message(std::string_view text) {
  bool too_deep = false;
  const Json::parser_callback_t limit = [&](int depth, Json::parse_event_t event, Json&) {
    const bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= max_message_depth) too_deep = true;
    return !too_deep;
  };
  Json parsed = Json::parse(text, limit, /*allow_exceptions=*/false);
  if (too_deep) {
    return std::unexpected("invalid args: the message is nested deeper than " +
                           std::to_string(max_message_depth) + " levels");
  }
  return parsed;
}

}  // namespace

Bridge::Bridge(Transport& transport, std::span<const Command> commands)
    : transport_(transport), commands_(commands) {}

void Bridge::receive(std::string_view message, Reply reply) {
  if (!transport_.page_uri().starts_with(app_page_prefix)) {
    return refuse(reply, "Command not available on this page");
  }
  auto call = parse_message(message);
  if (!call) return refuse(reply, std::move(call.error()));
  if (call->is_object() && call->contains("invoke")) {
    run_invoke_message(*call, std::move(reply));
  } else if (call->is_object() && call->contains("pickFolder") &&
             (*call)["pickFolder"].is_object()) {
    run_pick_folder_message((*call)["pickFolder"], std::move(reply));
  } else if (call->is_object() && call->contains("pickFile") && (*call)["pickFile"].is_object()) {
    run_pick_file_message((*call)["pickFile"], std::move(reply));
  } else if (call->is_object() && call->contains("takeLinks")) {
    take_links(std::move(reply));
  } else {
    refuse(reply, "the shell does not understand this message");
  }
}

void Bridge::receive_link(std::string_view link) {
  auto parsed = parse_add_link(link);
  if (!parsed) return refuse_link(std::move(parsed.error().text));
  show_link(Json{{"url", parsed->url},
                 {"host", parsed->host},
                 {"name", json_or_null(parsed->name)},
                 {"sha256", json_or_null(parsed->sha256)}});
}

void Bridge::refuse_link(std::string text) {
  show_link(Json{{"error", std::move(text)}});
}

void Bridge::show_link(Json payload) {
  if (page_takes_links_) return emit("add-link", payload);
  waiting_links_.push_back(std::move(payload));
}

void Bridge::take_links(Reply reply) {
  page_takes_links_ = true;
  reply(reply_text(std::exchange(waiting_links_, Json::array())));
}

void Bridge::open_in_browser(std::string url) {
  runtime_.spawn([url = std::move(url)] {
    if (auto opened = open_url(url); !opened) log_line(opened.error().text);
  });
}

void Bridge::files_dropped(const std::vector<std::string>& paths) {
  emit("files-dropped", Json{{"paths", paths}});
}

void Bridge::files_over(bool over) {
  emit("files-over", Json{{"over", over}});
}

void Bridge::emit(std::string_view event, const Json& payload) {
  std::string script = "window.__torvaneDispatch(" + json_text(Json(std::string(event))) + ", " +
                       json_text(payload) + ")";
  transport_.post([this, script = std::move(script)] { transport_.evaluate(script); });
}

void Bridge::run_invoke_message(Json& call, Reply reply) {
  const auto* name = call["invoke"].get_ptr<const std::string*>();
  if (name == nullptr) return refuse(reply, "the command name is not a text");
  const auto command = std::ranges::find(commands_, *name, &Command::name);
  if (command == commands_.end()) return refuse(reply, not_found_text(*name));
  Json args = call.contains("args") ? std::move(call["args"]) : Json::object();
  if (command->runs == Runs::main) return reply(reply_text(run_command(*command, args, *this)));
  start_task(*command, std::move(args), std::move(reply));
}

void Bridge::run_pick_folder_message(const Json& request, Reply reply) {
  const auto text = [&](const char* key) {
    const auto found = request.find(key);
    return found != request.end() && found->is_string() ? found->get<std::string>() : "";
  };
  transport_.pick_folder(text("title"), text("defaultPath"),
                         [reply = std::move(reply)](std::optional<std::string> folder) {
                           reply(reply_text(json_or_null(folder)));
                         });
}

void Bridge::run_pick_file_message(const Json& request, Reply reply) {
  const auto title = request.find("title");
  transport_.pick_file(
      title != request.end() && title->is_string() ? title->get<std::string>() : "",
      [reply = std::move(reply)](std::optional<std::string> file) {
        reply(reply_text(json_or_null(file)));
      });
}

void Bridge::start_task(const Command& command, Json args, Reply reply) {
  if (!command.busy_text.empty()) {
    if (running_.contains(command.name)) return refuse(reply, std::string(command.busy_text));
    running_.insert(command.name);
  }
  // Made now, so that a Cancel while the task waits for a worker reaches it.
  auto stop = command.stoppable() ? std::make_shared<StopRequest>() : nullptr;
  // The reply travels into the posted job rather than being copied: the backend's reply
  // holds web-view objects that may only be released on the main thread, so the worker
  // must keep no copy of its own. It travels behind a shared pointer, whose move always
  // empties the source: moving a std::function may copy a small target and keep it (libc++
  // does).
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  runtime_.spawn([this, &command, args = std::move(args), reply = std::move(shared_reply),
                  stop = std::move(stop)]() mutable {
    Answer answer = run_command(command, args, *this, stop ? stop->token() : StopToken());
    stop.reset();
    transport_.post(
        [this, &command, answer = std::move(answer), reply = std::move(reply)]() mutable {
          running_.erase(command.name);
          const auto settle = std::move(reply);
          (*settle)(reply_text(answer));
        });
  });
}

}  // namespace torvane::shell
