/*
 * Runs a drawing callback on a new cairo surface and wraps the result in an image.
 */
#include "platform/ui/DrawnImage.h"

namespace platform::ui {

std::shared_ptr<UIImage> drawnImage(int width, int height, double scale, const std::function<void(cairo_t*)>& draw,
                                    cairo_format_t format, UIImageRenderingMode mode) {
  cairo_surface_t* surface = cairo_image_surface_create(format, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    // On failure cairo returns an error surface, not null.
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  if (draw) draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  auto image = std::make_shared<UIImage>(surface, scale, mode);
  // Surfaces are reference counted, so this drops only the reference created here.
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace platform::ui
