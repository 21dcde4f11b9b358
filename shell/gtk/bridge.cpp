#include "shell/gtk/bridge.h"

#include <string>

#include "shell/commands.h"
#include "shell/gtk/folder_picker.h"
#include "shell/gtk/main_thread.h"
#include "shell/runtime.h"

namespace torvane::shell::gtk {
namespace {

constexpr char channel_name[] = "torvane";

// Text from the core may hold invalid UTF-8 (paths); it is replaced rather than thrown on.
std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Events come from any thread (a download task); the web view is touched on the main thread.
class WebViewEvents final : public EventSink {
 public:
  explicit WebViewEvents(WebKitWebView* view) : view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {}

  void emit(std::string_view event, const Json& payload) override {
    std::string script = "window.__torvaneDispatch(" + to_json_text(Json(std::string(event))) +
                         ", " + to_json_text(payload) + ")";
    on_main_thread([view = view_.get(), script = std::move(script)] {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  }

 private:
  GObjectPtr<WebKitWebView> view_;
};

struct Bridge {
  WebKitWebView* view;
  GtkWindow* window;
  WebViewEvents events;
  Runtime runtime;
};

// A promise the page waits on; settled exactly once, on the main thread.
class Reply {
 public:
  Reply(JSCValue* message, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
        reply_(webkit_script_message_reply_ref(reply)) {}

  void settle(const Answer& answer) {
    const Json body = answer ? Json{{"ok", *answer}} : Json{{"error", answer.error()}};
    const std::string text = to_json_text(body);
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

 private:
  struct Unref {
    void operator()(WebKitScriptMessageReply* reply) const {
      webkit_script_message_reply_unref(reply);
    }
  };
  GObjectPtr<JSCContext> context_;
  std::unique_ptr<WebKitScriptMessageReply, Unref> reply_;
};

void run_invoke(Bridge& bridge, const Json& call, Reply reply) {
  const auto* name = call["invoke"].get_ptr<const std::string*>();
  if (name == nullptr) return reply.settle(std::unexpected("the command name is not a text"));
  const Command* command = find_command(*name);
  if (command == nullptr) return reply.settle(std::unexpected(not_found_text(*name)));
  Json args = call.contains("args") ? call["args"] : Json::object();

  if (command->runs == Runs::main) return reply.settle(run_command(*command, args, bridge.events));

  auto shared = std::make_shared<Reply>(std::move(reply));
  bridge.runtime.spawn([&bridge, command, args = std::move(args), shared] {
    auto answer = std::make_shared<Answer>(run_command(*command, args, bridge.events));
    on_main_thread([shared, answer] { shared->settle(*answer); });
  });
}

void run_pick_folder(Bridge& bridge, const Json& request, Reply reply) {
  const auto text = [&](const char* key) {
    const auto found = request.find(key);
    return found != request.end() && found->is_string() ? found->get<std::string>() : "";
  };
  auto shared = std::make_shared<Reply>(std::move(reply));
  pick_folder(bridge.window, text("title"), text("defaultPath"),
              [shared](std::optional<std::string> folder) {
                shared->settle(folder ? Json(*folder) : Json(nullptr));
              });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                    WebKitScriptMessageReply* script_reply, gpointer data) {
  auto& bridge = *static_cast<Bridge*>(data);
  Reply reply(message, script_reply);
  char* raw = jsc_value_to_string(message);
  const Json call = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
  g_free(raw);
  if (call.is_object() && call.contains("invoke")) {
    run_invoke(bridge, call, std::move(reply));
  } else if (call.is_object() && call.contains("pickFolder") && call["pickFolder"].is_object()) {
    run_pick_folder(bridge, call["pickFolder"], std::move(reply));
  } else {
    reply.settle(std::unexpected("the shell does not understand this message"));
  }
  return TRUE;
}

}  // namespace

void attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, GtkWindow* window) {
  auto* bridge = new Bridge{view, window, WebViewEvents(view), Runtime(4)};
  g_signal_connect(manager, "script-message-with-reply-received::torvane", G_CALLBACK(on_message),
                   bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel_name,
                                                                         nullptr);
}

}  // namespace torvane::shell::gtk
