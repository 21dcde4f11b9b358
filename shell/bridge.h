// SPDX-License-Identifier: MIT
// The page protocol, the same for every window backend: page messages in, command answers and
// events out, over a small transport the backend implements.
//
// The page posts JSON text and waits on a promise that the bridge settles with the JSON text
// {"ok": result} or {"error": text}. Messages are {"invoke": name, "args": {...}} and
// {"pickFolder": {"title": ..., "defaultPath": ...}} and {"pickFile": {"title": ...}}. Events
// reach the page as calls of its `__torvaneDispatch(event, payload)`; files dropped on the
// window arrive as the event `files-dropped` with their paths, never their content.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/commands.h"
#include "shell/runtime.h"

namespace torvane::shell {

// What the bridge needs of a window backend. Every call but `post` comes on the main thread.
class Transport {
 public:
  virtual ~Transport() = default;
  // Runs `job` on the main thread; jobs posted from one thread run in the order posted.
  virtual void post(std::function<void()> job) = 0;
  virtual void evaluate(const std::string& script) = 0;
  // Asks the user for one folder; `chosen` gets nothing when the dialog is cancelled.
  virtual void pick_folder(const std::string& title, const std::string& start,
                           std::function<void(std::optional<std::string>)> chosen) = 0;
  // Asks the user for one collection file or archive; `chosen` gets nothing when cancelled.
  virtual void pick_file(const std::string& title,
                         std::function<void(std::optional<std::string>)> chosen) = 0;
  // The address of the page the view shows now, which is the page that sent a message.
  virtual std::string page_uri() = 0;
};

// Settles one message's promise with the answer's JSON text; called once, on the main thread.
using Reply = std::function<void(const std::string& text)>;

inline constexpr char app_page_prefix[] = "torvane://app/";
inline constexpr int max_message_depth = 64;

// Also the event sink of the commands it runs: events reach the page on the main thread.
class Bridge final : private EventSink {
 public:
  Bridge(Transport& transport, std::span<const Command> commands = command_table());
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // One message from the page, on the main thread.
  void receive(std::string_view message, Reply reply);

  // Hands a web address to the desktop's browser the way the page's `open_url` does.
  void open_in_browser(std::string url);

  // Files the user dropped on the window, on the main thread: the page gets their paths.
  void files_dropped(const std::vector<std::string>& paths);

  // Whether files are being dragged over the window, on the main thread, so that the page
  // shows where they would go.
  void files_over(bool over);

  // A one-click link from the command line or a later start, on the main thread. The page
  // gets it as an `add-link` event once it has asked for the links that came before it was
  // listening ({"takeLinks": true}); nothing is fetched until the player agrees there.
  void receive_link(std::string_view link);
  // A link refused before it could be read (a later start's message over the limit), shown
  // with `text` as a link that cannot be used is.
  void refuse_link(std::string text);

 private:
  void emit(std::string_view event, const Json& payload) override;
  void run_invoke_message(Json& call, Reply reply);
  void run_pick_folder_message(const Json& request, Reply reply);
  void run_pick_file_message(const Json& request, Reply reply);
  void start_task(const Command& command, Json args, Reply reply);
  void take_links(Reply reply);
  void show_link(Json payload);

  Transport& transport_;
  std::span<const Command> commands_;
  // Names of the one-at-a-time commands running now; touched on the main thread only.
  std::set<std::string_view> running_;
  // Links that came before the page listened for them; main thread only.
  Json waiting_links_ = Json::array();
  bool page_takes_links_ = false;
  // Last member: its workers finish before the members they use are gone.
  Runtime runtime_{4};
};

}  // namespace torvane::shell
