// SPDX-License-Identifier: MIT
#include "shell/gtk/bridge.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "shell/gtk/file_picker.h"
#include "shell/gtk/folder_picker.h"
#include "shell/gtk/gobject.h"
#include "shell/gtk/main_thread.h"

namespace torvane::shell::gtk {
namespace {

constexpr char channel_name[] = "torvane";
// Registered only for a WebDriver session: the tests' way to hand over the paths of a drop,
// which no X test tool can start from outside a program.
constexpr char automation_drop_channel[] = "torvaneDrop";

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

  void pick_file(const std::string& title,
                 std::function<void(std::optional<std::string>)> chosen) override {
    gtk::pick_collection_file(window_, title, std::move(chosen));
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
  // A drag of files is over the window; motion events come many times a second.
  bool files_over = false;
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

// Every drop on the window ends here, from the toolkit or from a test: the page gets paths.
void deliver_dropped_paths(Attached& attached, const std::vector<std::string>& paths) {
  if (!paths.empty()) attached.bridge.files_dropped(paths);
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                           guint, gpointer user) {
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  deliver_dropped_paths(*static_cast<Attached*>(user), paths);
}

gboolean on_automation_drop(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* script_reply, gpointer data) {
  char* raw = jsc_value_is_string(message) ? jsc_value_to_string(message) : g_strdup("");
  const Json list = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
  g_free(raw);
  std::vector<std::string> paths;
  if (list.is_array()) {
    for (const Json& path : list) {
      if (path.is_string()) paths.push_back(path.get<std::string>());
    }
  }
  deliver_dropped_paths(*static_cast<Attached*>(data), paths);
  reply_to(message, script_reply)("null");
  return TRUE;
}

void tell_files_over(Attached& attached, bool over) {
  if (attached.files_over == over) return;
  attached.files_over = over;
  attached.bridge.files_over(over);
}

// The toolkit's own handlers answer the drag; these only tell the page.
gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user) {
  tell_files_over(*static_cast<Attached*>(user), true);
  return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
  tell_files_over(*static_cast<Attached*>(user), false);
}

// The web view would take a dropped file itself (and hand the page its content); the window
// takes it instead and passes on only the paths.
void accept_dropped_files(WebKitWebView* view, GtkWindow* window, Attached* attached) {
  static const GtkTargetEntry uri_list = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_unset(GTK_WIDGET(view));
  gtk_drag_dest_set(GTK_WIDGET(window), GTK_DEST_DEFAULT_ALL, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_drag_data_received), attached);
  g_signal_connect(window, "drag-motion", G_CALLBACK(on_drag_motion), attached);
  g_signal_connect(window, "drag-leave", G_CALLBACK(on_drag_leave), attached);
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

Bridge& attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, GtkWindow* window,
                      bool automation) {
  auto* attached = new Attached(view, window);
  g_signal_connect(manager, "script-message-with-reply-received::torvane", G_CALLBACK(on_message),
                   attached);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel_name,
                                                                         nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), attached);
  accept_dropped_files(view, window, attached);
  if (automation) {
    g_signal_connect(manager, "script-message-with-reply-received::torvaneDrop",
                     G_CALLBACK(on_automation_drop), attached);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, automation_drop_channel, nullptr);
  }
  return attached->bridge;
}

}  // namespace torvane::shell::gtk
