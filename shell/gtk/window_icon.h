// The window's icon: the theme icon named after the product identifier when one is installed (the package
// puts it in the hicolor theme under the installation prefix), else the 32 x 32 RGBA image compiled into
// the executable from icons/32x32.png, so a program run from the build tree has an icon too.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>

#include "shell/gtk/gobject_ptr.h"

namespace quorvel::gtk {

// The data folder of the installation this executable belongs to (`<prefix>/share` for
// `<prefix>/bin/quorvel`); it need not exist (a build tree has none).
std::filesystem::path installedDataFolder();

// Gives `window` the installed theme icon, or the embedded one. Main thread only.
void setWindowIcon(GtkWindow* window);

// The decoded embedded icon, or null if the image cannot be decoded.
GObjectPtr<GdkPixbuf> windowIcon();

}  // namespace quorvel::gtk
