// Test helper: saves the whole X screen of $DISPLAY as a PNG and prints how many distinct colours it has,
// so a test can tell a rendered window from an empty screen. Usage: quorvel-x-screenshot <out.png>
#include <gdk/gdk.h>

#include <cstdio>
#include <set>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel-x-screenshot <out.png>\n");
    return 2;
  }
  if (!gdk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "quorvel-x-screenshot: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (shot == nullptr) {
    std::fprintf(stderr, "quorvel-x-screenshot: capture failed\n");
    return 1;
  }
  std::set<unsigned> colours;
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_read_pixels(shot);
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]);
    }
  }
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr);
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "quorvel-x-screenshot: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  std::printf("%dx%d colours=%zu\n", width, height, colours.size());
  return 0;
}
