/*
 * Gives a GTK window an icon from the icon theme, with a PNG held in the executable as the
 * fallback. setWindowIcon adds the installation's own icon folder to the theme's search path, then
 * asks the theme for the identifier, and decodes the embedded image only when the theme has no
 * such icon. If the decoding fails too, a warning is logged and the window is left as it was.
 */
#include "shell/gtk/window_icon.h"

#include <gio/gio.h>

#include <string>
#include <system_error>

#include "shell/assets/shell_config.h"
#include "shell/gtk/window_icon_data.h"

namespace quorvel::gtk {

std::filesystem::path installedDataFolder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // QUORVEL_INSTALL_DATADIR is relative to the prefix unless the build was told an absolute folder.
  return executable.parent_path().parent_path() / QUORVEL_INSTALL_DATADIR;
}

void setWindowIcon(GtkWindow* window) {
  const std::string name(shell::kIdentifier);
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  // The static's initializer runs once per process, so later windows do not prepend the same
  // folder again.
  static const bool searched = [theme] {
    // A prefix outside the desktop's data folders (/opt/quorvel, a staged DESTDIR) still finds its icons.
    std::error_code error;
    const std::filesystem::path icons = installedDataFolder() / "icons";
    if (std::filesystem::is_directory(icons, error)) gtk_icon_theme_prepend_search_path(theme, icons.c_str());
    return true;
  }();
  (void)searched;
  if (gtk_icon_theme_has_icon(theme, name.c_str())) {
    gtk_window_set_icon_name(window, name.c_str());
    g_info("window icon: %s from the icon theme", name.c_str());
    return;
  }
  if (auto icon = windowIcon()) {
    gtk_window_set_icon(window, icon.get());
    g_info("window icon: embedded");
  }
}

GObjectPtr<GdkPixbuf> windowIcon() {
  // The null destroy function leaves the bytes with the static array; the stream only reads them.
  auto stream = adopt(g_memory_input_stream_new_from_data(kWindowIconPng, sizeof kWindowIconPng, nullptr));
  GError* raw = nullptr;
  auto icon = adopt(gdk_pixbuf_new_from_stream(stream.get(), nullptr, &raw));
  GErrorPtr error(raw);
  if (!icon) g_warning("window icon: %s", messageOf(error.get()).c_str());
  return icon;
}

}  // namespace quorvel::gtk
