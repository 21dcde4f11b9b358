// SPDX-License-Identifier: MIT
// Owning pointer for GObjects: the reference is dropped when the pointer goes.
#pragma once

#include <glib-object.h>

#include <memory>

namespace torvane::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace torvane::shell::gtk
