// SPDX-License-Identifier: MIT
#include "shell/gtk/appearance.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string_view>

namespace torvane::shell::gtk {
namespace {

// The settings portal's bus name, object path and interface, shared by the Read call and the
// SettingChanged subscription.
constexpr char portal_bus[] = "org.freedesktop.portal.Desktop";
constexpr char portal_path[] = "/org/freedesktop/portal/desktop";
constexpr char settings_interface[] = "org.freedesktop.portal.Settings";
constexpr char appearance_namespace[] = "org.freedesktop.appearance";
constexpr char color_scheme_key[] = "color-scheme";
// The portal's color-scheme value for dark; any other uint32 turns the dark preference off.
constexpr guint32 prefer_dark = 1;

// The portal wraps the value in one or two variants depending on its version.
void apply(GVariant* value) {
  // Takes ownership of `value`: each layer's reference is dropped as the inner one is taken, so a
  // variant holding a variant is unwrapped in two steps down to the uint32.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value == nullptr) return;
  // A value of any other type changes nothing, but its reference is still dropped below.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 g_variant_get_uint32(value) == prefer_dark, nullptr);
  }
  g_variant_unref(value);
}

void on_read(GObject* bus, GAsyncResult* result, gpointer) {
  // With no portal, a timeout after 1000 ms or any other error, the reply is null and the theme is
  // left as it is.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (reply == nullptr) return;
  apply(g_variant_get_child_value(reply, 0));
  g_variant_unref(reply);
}

void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                GVariant* parameters, gpointer) {
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The &s strings are borrowed from `parameters`, while v hands over a new reference, which apply
  // or the else branch drops.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (std::string_view(name_space) == appearance_namespace &&
      std::string_view(key) == color_scheme_key) {
    apply(value);
  } else {
    g_variant_unref(value);
  }
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return;
  // Subscribing before the read means a change made while the read is still pending is not lost.
  g_dbus_connection_signal_subscribe(bus, portal_bus, settings_interface, "SettingChanged",
                                     portal_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_changed,
                                     nullptr, nullptr);
  g_dbus_connection_call(bus, portal_bus, portal_path, settings_interface, "Read",
                         g_variant_new("(ss)", appearance_namespace, color_scheme_key), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, on_read, nullptr);
}

}  // namespace

// Returns at once; the bus, the first reading and later changes all arrive through callbacks on
// the default main context.
void follow_desktop_color_scheme() {
  // Without a session bus GLib would start one of its own; a desktop always has one.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace torvane::shell::gtk
