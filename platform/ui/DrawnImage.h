#pragma once
// Pictures drawn in code: a fresh cairo surface, a drawing on it, an image made of it.
#include <cairo.h>

#include <functional>
#include <memory>

#include "platform/ui/Graphics.h"

namespace platform::ui {

// `draw` paints on a cleared surface of `width` × `height` pixels (its coordinates are
// pixels; a caller drawing in points scales by `scale` first), which becomes an image of
// `scale` pixels a point. Nothing when cairo cannot make a surface of that size.
std::shared_ptr<UIImage> drawnImage(int width, int height, double scale, const std::function<void(cairo_t*)>& draw,
                                    cairo_format_t format = CAIRO_FORMAT_ARGB32,
                                    UIImageRenderingMode mode = UIImageRenderingMode::Automatic);

}  // namespace platform::ui
