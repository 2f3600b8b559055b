/*
 * Chooses, draws and caches the small glyphs of a page control and lays them out in a centred row.
 * A page number becomes a name, and the name with the current-page flag becomes a cache key; a
 * miss draws the shape in black and recolours it as a silhouette. Measuring and drawing pick their
 * images through the same two calls, so the row is centred on the glyphs it draws. The name is
 * worked out again at each call, so a changed location preference shows at the next draw.
 */
#include "apps/weather/container/TabScrollIndicatorView.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "apps/weather/container/Collections.h"
#include "platform/ui/DrawnImage.h"

#include "platform/ui/Graphics.h"
#include "platform/weather/WeatherPreferences.h"

namespace weather {

std::string TabScrollIndicatorView::indicatorImageNameForPage(long page) const {
  return page == 0 && platform::weather::WeatherPreferences::sharedPreferences().isLocalWeatherEnabled() ? "Location"
                                                                                                         : "DivisionDots";
}

namespace {

// The glyphs by name, in any colour: the indicator keeps only their shape.
std::shared_ptr<ui::UIImage> glyphNamed(const std::string& name) {
  const double scale = std::max(1.0, ui::UIScreen::mainScreen().scale());
  const double g = TabScrollIndicatorView::kGlyphSize;
  // Rounded up so a fractional scale does not cut the glyph's edge: 9 points at scale 1.5 are
  // 13.5, hence 14 pixels.
  const int px = static_cast<int>(std::ceil(g * scale));
  const bool location = name == "Location";
  return ui::drawnImage(px, px, scale, [scale, g, location](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, 0, 0, 0);
    if (location) {
      // The location arrow: pointing up and to the right, notched at its tail.
      cairo_move_to(cr, g, 0);
      // With g = 9 the corners are (9, 0), (0, 4.05), (4.5, 4.5) and (4.95, 9); the third one
      // makes the notch.
      cairo_line_to(cr, 0, g * 0.45);
      cairo_line_to(cr, g * 0.5, g * 0.5);
      cairo_line_to(cr, g * 0.55, g);
      cairo_close_path(cr);
    } else {
      // The radius stops one point short of the edge: 3.5 for a 9-point glyph, a dot 7 points
      // across.
      cairo_arc(cr, g / 2, g / 2, g / 2 - 1, 0, 2 * M_PI);
    }
    cairo_fill(cr);
  });
}

std::map<std::string, std::shared_ptr<ui::UIImage>>& indicatorCache() {
  // Two names, two variants.
  static std::map<std::string, std::shared_ptr<ui::UIImage>> cache;
  return cache;
}

}  // namespace

std::shared_ptr<ui::UIImage> TabScrollIndicatorView::indicatorImage(const std::string& name, bool current) {
  const std::string key = current ? name + "-sel" : name;
  auto& cache = indicatorCache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto glyph = glyphNamed(name);
  auto image = glyph ? WASilhouetteImage(*glyph, current ? 1.0 : 0.4) : nullptr;
  // A failed draw is not stored, so the next request tries again.
  if (image) cache[key] = image;
  return image;
}

std::size_t TabScrollIndicatorView::cachedIndicatorImageCount() { return indicatorCache().size(); }

std::shared_ptr<ui::UIImage> TabScrollIndicatorView::pageIndicatorImageForPage(long page) const {
  return indicatorImage(indicatorImageNameForPage(page), false);
}

std::shared_ptr<ui::UIImage> TabScrollIndicatorView::pageIndicatorCurrentImageForPage(long page) const {
  return indicatorImage(indicatorImageNameForPage(page), true);
}

double TabScrollIndicatorView::minimumWidth() const {
  const long pages = numberOfPages();
  double width = 0;
  for (long i = 0; i < pages; ++i) {
    auto image = i == currentPage() ? pageIndicatorCurrentImageForPage(i) : pageIndicatorImageForPage(i);
    width += (image ? image->size().width : kGlyphSize) + indicatorSpacing();
  }
  // Takes off the gap counted after the last glyph: three 9-point glyphs at spacing 7 give 48 - 7
  // = 41. With no pages the sum is -7, which the floor turns into 0.
  return std::max(0.0, width - indicatorSpacing());
}

void TabScrollIndicatorView::drawRect(ui::CGContext& ctx, const ui::CGRect& r) {
  const long pages = numberOfPages();
  if (pages <= 0 || (hidesForSinglePage && pages == 1)) return;
  const double spacing = indicatorSpacing();
  double x = r.midX() - minimumWidth() / 2;
  for (long i = 0; i < pages; ++i) {
    auto image = i == currentPage() ? pageIndicatorCurrentImageForPage(i) : pageIndicatorImageForPage(i);
    if (!image) continue;
    const auto size = image->size();
    image->drawInRect(ctx.cairo(), {x, r.midY() - size.height / 2, size.width, size.height});
    x += size.width + spacing;
  }
}

std::string TabScrollIndicatorView::dumpState() const {
  std::string out = UIPageControl::dumpState();
  if (numberOfPages() > 0 && indicatorImageNameForPage(0) == "Location") out += " first=location";
  return out;
}

}  // namespace weather
