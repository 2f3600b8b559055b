#include "apps/weather/container/TabScrollIndicatorView.h"

#include <algorithm>

#include "platform/ui/Graphics.h"
#include "platform/weather/WeatherPreferences.h"

namespace weather {

std::string TabScrollIndicatorView::indicatorImageNameForPage(long page) const {
  return page == 0 && platform::weather::WeatherPreferences::sharedPreferences().isLocalWeatherEnabled() ? "Location"
                                                                                                         : "DivisionDots";
}

double TabScrollIndicatorView::minimumWidth() const {
  const long pages = numberOfPages();
  return std::max(0.0, pages * (kGlyphSize + indicatorSpacing()) - indicatorSpacing());
}

void TabScrollIndicatorView::drawRect(ui::CGContext& ctx, const ui::CGRect& r) {
  const long pages = numberOfPages();
  if (pages <= 0 || (hidesForSinglePage && pages == 1)) return;
  const double spacing = indicatorSpacing();
  double x = r.midX() - minimumWidth() / 2;
  const double y = r.midY() - kGlyphSize / 2;
  for (long i = 0; i < pages; ++i, x += kGlyphSize + spacing) {
    ctx.setFillColor(ui::UIColor::colorWithWhite(1, i == currentPage() ? 1.0 : 0.4));
    if (indicatorImageNameForPage(i) == "Location") {
      // The location arrow: pointing up and to the right, notched at its tail.
      ui::UIBezierPath arrow;
      arrow.moveToPoint({x + kGlyphSize, y});
      arrow.addLineToPoint({x, y + kGlyphSize * 0.45});
      arrow.addLineToPoint({x + kGlyphSize * 0.5, y + kGlyphSize * 0.5});
      arrow.addLineToPoint({x + kGlyphSize * 0.55, y + kGlyphSize});
      arrow.closePath();
      arrow.fillInContext(ctx);
    } else {
      ctx.fillEllipseInRect({x + 1, y + 1, kGlyphSize - 2, kGlyphSize - 2});
    }
  }
}

std::string TabScrollIndicatorView::dumpState() const {
  std::string out = UIPageControl::dumpState();
  if (numberOfPages() > 0 && indicatorImageNameForPage(0) == "Location") out += " first=location";
  return out;
}

}  // namespace weather
