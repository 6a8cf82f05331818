// The window's 32 x 32 RGBA icon, compiled into the executable from icons/32x32.png.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/gtk/gobject_ptr.h"

namespace quorvel::gtk {

// The decoded icon, or null if the embedded image cannot be decoded.
GObjectPtr<GdkPixbuf> windowIcon();

}  // namespace quorvel::gtk
