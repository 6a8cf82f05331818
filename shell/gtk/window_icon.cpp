#include "shell/gtk/window_icon.h"

#include <gio/gio.h>

#include "shell/gtk/window_icon_data.h"

namespace quorvel::gtk {

GObjectPtr<GdkPixbuf> windowIcon() {
  auto stream = adopt(g_memory_input_stream_new_from_data(kWindowIconPng, sizeof kWindowIconPng, nullptr));
  GError* raw = nullptr;
  auto icon = adopt(gdk_pixbuf_new_from_stream(stream.get(), nullptr, &raw));
  GErrorPtr error(raw);
  if (!icon) g_warning("window icon: %s", messageOf(error.get()).c_str());
  return icon;
}

}  // namespace quorvel::gtk
