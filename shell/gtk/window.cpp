// SPDX-License-Identifier: MIT
// The Linux window shell: GTK 3 and WebKitGTK 4.1.
#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "shell/add_link.h"
#include "shell/gtk/appearance.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/schemes.h"
#include "shell/instance.h"

namespace torvane::shell {
namespace {

using namespace gtk;

// Handed to the automation signals as their user data: `config` supplies the name and version
// reported to the WebDriver client, and `view` is the window's one view that each session is
// given.
struct Automation {
  const AppConfig* config;
  WebKitWebView* view;
};

// Answers the session's "create-web-view" request with the existing view, so no second view or
// window is made.
WebKitWebView* give_own_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Automation*>(data)->view;
}

// A WebDriver session drives the window's own view rather than a new one: the tests see the
// real program.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto& automation = *static_cast<Automation*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation.config->product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Fields that do not parse stay 0: a version "1.4" is reported as 1.4.0, and a text with no
  // leading number as 0.0.0.
  std::sscanf(automation.config->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(give_own_view), data);
}

// The work area of the monitor the window opens on: the primary one, else the first.
std::optional<WindowSize> work_area() {
  // Returns nothing when there is no display, no monitor or an empty work area; create_window then
  // keeps the configured sizes unchanged.
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return WindowSize{area.width, area.height};
}

GtkWidget* create_window(const AppConfig& app, WebKitWebView* view) {
  const WindowConfig& config = app.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
  // The installed icon is named by the application id, like the desktop entry.
  gtk_window_set_default_icon_name(app.identifier.c_str());
  gtk_window_set_icon_name(GTK_WINDOW(window), app.identifier.c_str());
  // Configured sizes are the fallback; when a work area is known, fitted_size and fitted_minimum
  // replace both, and the minimum is set on the view rather than on the window.
  WindowSize size{config.width, config.height}, minimum{config.min_width, config.min_height};
  if (const auto area = work_area()) {
    size = fitted_size(config, *area);
    minimum = fitted_minimum(config, *area);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
  gtk_widget_set_size_request(GTK_WIDGET(view), minimum.width, minimum.height);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  // Destroying the window ends gtk_main, which is how open_window returns.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

// WebKit's DMA-BUF renderer draws nothing on a machine without a GPU render node (virtual
// machines, remote X servers, Xvfb); its shared-memory path works everywhere.
void use_software_rendering_without_gpu() {
  std::error_code ec;
  bool has_render_node = false;
  // A missing or unreadable /dev/dri sets `ec` and yields no entries, so it counts as having no
  // render node.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    has_render_node |= entry.path().filename().string().starts_with("renderD");
  }
  // The last argument FALSE keeps a value already set in the environment.
  if (!has_render_node) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

std::expected<void, Error> open_window(const AppConfig& config, const WindowOptions& options) {
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  // Must run before gtk_init_check, since the environment variable has to be set before WebKit
  // starts.
  use_software_rendering_without_gpu();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  follow_desktop_color_scheme();

  // An ephemeral context keeps no website data on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The automation flag is given at construction, which is the only point where WebKit accepts it.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", options.automation, nullptr));
  register_schemes(context, view, config);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                     new Automation({&config, view}));
  }

  GtkWidget* window = create_window(config, view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The bridge is attached before any link is delivered, so links given on the command line reach
  // the page.
  Bridge& bridge = attach_bridge(content, view, GTK_WINDOW(window), options.automation);
  for (const std::string& link : options.links) bridge.receive_link(link);
  // A negative value means claim_window produced no listener.
  if (options.later_starts >= 0) {
    serve_later_starts(
        UniqueFd(options.later_starts),
        [&bridge, window](std::string line) {
          // serve_later_starts calls back on its own thread, so the work is passed to the GTK main
          // thread. An empty line comes from a start with no links and only brings the window
          // forward.
          on_main_thread([&bridge, window, line = std::move(line)] {
            if (!line.empty()) bridge.receive_link(line);
            gtk_window_present(GTK_WINDOW(window));
          });
        },
        [&bridge, window] {
          on_main_thread([&bridge, window] {
            bridge.refuse_link(std::string(link_too_long_text));
            gtk_window_present(GTK_WINDOW(window));
          });
        });
  }
  // A WebDriver "close window" (and a script's window.close()) asks the view to close.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

  webkit_web_view_load_uri(view, page_address(config.entry).c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  // Blocks until the window is destroyed.
  gtk_main();
  return {};
}

}  // namespace
}  // namespace torvane::shell

// Has C linkage and default visibility so it can be looked up by name. The static_assert keeps its
// type identical to WindowEntry, and the result is returned through `outcome`.
extern "C" [[gnu::visibility("default")]] void torvane_window_main(
    const torvane::shell::AppConfig& config, const torvane::shell::WindowOptions& options,
    std::expected<void, torvane::Error>& outcome) {
  static_assert(std::is_same_v<decltype(torvane_window_main), torvane::shell::WindowEntry>);
  outcome = torvane::shell::open_window(config, options);
}
