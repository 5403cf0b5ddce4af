// Build-time tool: writes the application icon as a PNG file for installation.
//   qel-icon-png <size> <output.png>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

#include "hosts/window/app_icon.hpp"

int main(int argc, char** argv) {
  // A wrong argument count gives 0, and so does atoi on text that is not a number, so both end in
  // the usage message with status 2.
  int size = argc == 3 ? std::atoi(argv[1]) : 0;
  if (size < 16 || size > 1024) {
    std::fprintf(stderr, "usage: qel-icon-png <size 16..1024> <output.png>\n");
    return 2;
  }
  auto pixels = qel::window::draw_app_icon(size);
  // Wraps the drawn pixels as 8-bit RGBA with rows of size*4 bytes and no destroy function, so
  // pixels must outlive image.
  GdkPixbuf* image = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size,
                                              size, size * 4, nullptr, nullptr);
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(image, argv[2], "png", &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    std::fprintf(stderr, "qel-icon-png: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  return 0;
}
