// Single owners for GLib handles: GObject references, g_malloc'ed strings and GErrors.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace quorvel::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return value).
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}
// Adds a reference of our own.
template <typename T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// The message of a GError, or `fallback` when there is none.
inline std::string messageOf(const GError* error, const char* fallback = "unknown error") {
  return error != nullptr && error->message != nullptr ? error->message : fallback;
}

}  // namespace quorvel::gtk
