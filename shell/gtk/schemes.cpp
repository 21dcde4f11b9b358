// SPDX-License-Identifier: MIT
#include "shell/gtk/schemes.h"

#include <gio/gio.h>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_access.h"
#include "shell/gtk/gobject.h"

namespace torvane::shell::gtk {
namespace {

// The page scheme's host part; serve_page answers only URIs under it, and page_address builds
// them.
constexpr std::string_view page_prefix = "torvane://app/";
constexpr std::string_view asset_prefix = "asset://localhost/";

void fail_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s",
                              webkit_uri_scheme_request_get_uri(request));
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

using Header = std::pair<const char*, const char*>;

// Every response, page or picture, carries Cache-Control: no-store plus the caller's headers, and
// is sent with its exact size.
void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
            std::string_view mime_type, std::initializer_list<Header> extra_headers) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, size));
  const std::string type(mime_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  for (const auto& [name, value] : extra_headers) soup_message_headers_append(headers, name, value);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto& config = *static_cast<const AppConfig*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(page_prefix)) return fail_not_found(request);
  uri.remove_prefix(page_prefix.size());
  uri = uri.substr(0, uri.find_first_of("?#"));
  const auto file = config.page.find(uri.empty() ? std::string_view(config.entry) : uri);
  if (file == config.page.end()) return fail_not_found(request);
  // The stream reads the embedded bytes in place with no destroy function, so the page map must
  // outlive every request.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      file->second.bytes.data(), static_cast<gssize>(file->second.bytes.size()), nullptr));
  finish(request, stream.get(), static_cast<gint64>(file->second.bytes.size()),
         file->second.mime_type,
         {{"Content-Security-Policy", config.content_security_policy.c_str()}});
}

// "asset://localhost/<percent-encoded absolute path>", as bridge.js's convertFileSrc writes it.
std::optional<std::filesystem::path> asset_path(std::string_view uri) {
  if (!uri.starts_with(asset_prefix)) return std::nullopt;
  uri.remove_prefix(asset_prefix.size());
  uri = uri.substr(0, uri.find_first_of("?#"));
  char* decoded = g_uri_unescape_segment(uri.data(), uri.data() + uri.size(), nullptr);
  if (decoded == nullptr) return std::nullopt;
  std::filesystem::path path(decoded);
  g_free(decoded);
  return path;
}

// The stores are searched once per page load rather than once per picture: a grid of a
// thousand cards asks for a thousand pictures.
struct AssetServer {
  // Empty until the first picture of a page load asks for it, and reset when the next load starts.
  std::optional<std::vector<std::filesystem::path>> stores;
};

// One picture request for the worker thread: it reads `requested` and `stores` and fills the
// stream, size and type that on_picture_opened sends.
struct AssetJob {
  std::filesystem::path requested;
  std::vector<std::filesystem::path> stores;
  GObjectPtr<GInputStream> stream;
  gint64 size = 0;
  std::string_view type;
};

// A picture is served by what its bytes are, never by its name: an HTML file in a collection
// folder must not run as a page.
bool open_picture(AssetJob& job) {
  // Only a file that allowed_asset accepts for these stores is opened; anything else is not found.
  const auto file = allowed_asset(job.requested, job.stores);
  if (!file) return false;
  GObjectPtr<GFile> handle(g_file_new_for_path(file->c_str()));
  GObjectPtr<GFileInputStream> stream(g_file_read(handle.get(), nullptr, nullptr));
  if (!stream) return false;
  // Up to twelve bytes are read; a shorter file passes only the bytes it has to picture_type.
  std::array<unsigned char, 12> head{};
  gsize read = 0;
  if (!g_input_stream_read_all(G_INPUT_STREAM(stream.get()), head.data(), head.size(), &read,
                               nullptr, nullptr)) {
    return false;
  }
  const auto type = picture_type(std::span(head.data(), read));
  GObjectPtr<GFileInfo> info(g_file_input_stream_query_info(
      stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr));
  // The stream is sought back to its start so the served bytes begin at the first byte, not after
  // the sniffed head.
  if (!type || !info ||
      !g_seekable_seek(G_SEEKABLE(stream.get()), 0, G_SEEK_SET, nullptr, nullptr)) {
    return false;
  }
  job.size = g_file_info_get_size(info.get());
  job.type = *type;
  job.stream.reset(G_INPUT_STREAM(stream.release()));
  return true;
}

void open_picture_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  g_task_return_boolean(task, open_picture(*static_cast<AssetJob*>(data)));
}

void on_picture_opened(GObject*, GAsyncResult* result, gpointer data) {
  // Adopts the reference taken in serve_asset, so the request is released when this returns.
  GObjectPtr<WebKitURISchemeRequest> request(WEBKIT_URI_SCHEME_REQUEST(data));
  const auto& job = *static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
  // Any failure in open_picture becomes not found; otherwise the sandbox policy and nosniff keep
  // the bytes from running or being read as another type.
  if (!g_task_propagate_boolean(G_TASK(result), nullptr)) return fail_not_found(request.get());
  finish(request.get(), job.stream.get(), job.size, job.type,
         {{"Content-Security-Policy", "sandbox; default-src 'none'"},
          {"X-Content-Type-Options", "nosniff"}});
}

// Reading a picture may wait on a slow disk; it happens on a worker thread, and the answer is
// given on the main thread.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& server = *static_cast<AssetServer*>(data);
  auto requested = asset_path(webkit_uri_scheme_request_get_uri(request));
  if (!requested) return fail_not_found(request);
  // The stores are searched on the first picture after a load starts and reused for the rest of
  // that page.
  if (!server.stores) server.stores = collection_stores();
  GTask* task = g_task_new(nullptr, nullptr, on_picture_opened, g_object_ref(request));
  // Each job gets its own copy of the stores, so the worker never reads server.stores while
  // on_load_changed resets it on the main thread.
  g_task_set_task_data(task, new AssetJob{std::move(*requested), *server.stores, {}, 0, {}},
                       [](gpointer job) { delete static_cast<AssetJob*>(job); });
  // on_picture_opened runs back on the main context that created the task.
  g_task_run_in_thread(task, open_picture_in_thread);
  g_object_unref(task);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<AssetServer*>(data)->stores.reset();
}

}  // namespace

std::string page_address(const std::string& path) {
  return std::string(page_prefix) + path;
}

// The AssetServer lives for the rest of the process, and `config` is kept by pointer, so it must
// outlive the context.
void register_schemes(WebKitWebContext* context, WebKitWebView* view, const AppConfig& config) {
  auto* assets = new AssetServer();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), assets);
  webkit_web_context_register_uri_scheme(context, page_scheme, serve_page,
                                         const_cast<AppConfig*>(&config), nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", serve_asset, assets, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Both schemes are registered as secure, so WebKit treats their content as it treats https.
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
}

}  // namespace torvane::shell::gtk
