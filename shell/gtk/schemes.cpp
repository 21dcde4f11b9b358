#include "shell/gtk/schemes.h"

#include <gio/gio.h>

#include <filesystem>
#include <string_view>

#include "shell/asset_access.h"
#include "shell/gtk/main_thread.h"

namespace torvane::shell::gtk {
namespace {

constexpr std::string_view page_prefix = "torvane://app/";
constexpr std::string_view asset_prefix = "asset://localhost/";

void fail_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s",
                              webkit_uri_scheme_request_get_uri(request));
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
            std::string_view mime_type, const char* policy) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, size));
  const std::string type(mime_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (policy != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", policy);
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
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      file->second.bytes.data(), static_cast<gssize>(file->second.bytes.size()), nullptr));
  finish(request, stream.get(), static_cast<gint64>(file->second.bytes.size()),
         file->second.mime_type, config.content_security_policy.c_str());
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

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const auto requested = asset_path(webkit_uri_scheme_request_get_uri(request));
  const auto file = requested ? allowed_asset(*requested, collection_stores()) : std::nullopt;
  if (!file) return fail_not_found(request);
  GObjectPtr<GFile> handle(g_file_new_for_path(file->c_str()));
  GObjectPtr<GFileInfo> info(g_file_query_info(handle.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                               G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  GObjectPtr<GFileInputStream> stream(g_file_read(handle.get(), nullptr, nullptr));
  if (!info || !stream) return fail_not_found(request);
  finish(request, G_INPUT_STREAM(stream.get()), g_file_info_get_size(info.get()),
         mime_type_for(file->filename().string()), nullptr);
}

}  // namespace

std::string page_address(const std::string& path) {
  return std::string(page_prefix) + path;
}

void register_schemes(WebKitWebContext* context, const AppConfig& config) {
  webkit_web_context_register_uri_scheme(context, page_scheme, serve_page,
                                         const_cast<AppConfig*>(&config), nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
}

}  // namespace torvane::shell::gtk
