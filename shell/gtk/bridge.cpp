// SPDX-License-Identifier: MIT
#include "shell/gtk/bridge.h"

#include <memory>
#include <string>
#include <string_view>

#include "shell/bridge.h"
#include "shell/gtk/folder_picker.h"
#include "shell/gtk/gobject.h"
#include "shell/gtk/main_thread.h"

namespace torvane::shell::gtk {
namespace {

constexpr char channel_name[] = "torvane";

class WebViewTransport final : public Transport {
 public:
  WebViewTransport(WebKitWebView* view, GtkWindow* window) : view_(view), window_(window) {}

  void post(std::function<void()> job) override { on_main_thread(std::move(job)); }

  void evaluate(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void pick_folder(const std::string& title, const std::string& start,
                   std::function<void(std::optional<std::string>)> chosen) override {
    gtk::pick_folder(window_, title, start, std::move(chosen));
  }

  std::string page_uri() override {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri == nullptr ? "" : uri;
  }

 private:
  WebKitWebView* view_;
  GtkWindow* window_;
};

struct Attached {
  Attached(WebKitWebView* view, GtkWindow* window) : transport(view, window), bridge(transport) {}
  WebViewTransport transport;
  Bridge bridge;
};

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    webkit_script_message_reply_unref(reply);
  }
};

// The page's promise for one message; the bridge settles it once, on the main thread.
Reply reply_to(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto context = std::make_shared<GObjectPtr<JSCContext>>(
      JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
  auto held = std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                        ReplyUnref());
  return [context, held](const std::string& text) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(context->get(), text.c_str()));
    webkit_script_message_reply_return_value(held.get(), value.get());
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                    WebKitScriptMessageReply* script_reply, gpointer data) {
  auto& attached = *static_cast<Attached*>(data);
  char* raw = jsc_value_is_string(message) ? jsc_value_to_string(message) : g_strdup("");
  attached.bridge.receive(raw, reply_to(message, script_reply));
  g_free(raw);
  return TRUE;
}

bool is_web_address(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://");
}

// The view shows only the app's own page. Any other navigation is dropped; a web address goes
// to the desktop's browser instead, where its scripts cannot reach the bridge.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string_view uri =
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(app_page_prefix)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (is_web_address(uri)) static_cast<Attached*>(data)->bridge.open_in_browser(std::string(uri));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

Bridge& attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, GtkWindow* window) {
  auto* attached = new Attached(view, window);
  g_signal_connect(manager, "script-message-with-reply-received::torvane", G_CALLBACK(on_message),
                   attached);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel_name,
                                                                         nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), attached);
  return attached->bridge;
}

}  // namespace torvane::shell::gtk
