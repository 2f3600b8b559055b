// The page dots under the city pages: a location arrow for the first page while local
// weather is on, a dot for every other page; white for the current page, white at 0.4
// for the others.
#pragma once

#include <string>

#include "platform/ui/UIPageControl.h"

namespace weather {

namespace ui = platform::ui;

class TabScrollIndicatorView : public ui::UIPageControl {
 public:
  static constexpr double kGlyphSize = 9;
  using UIPageControl::UIPageControl;
  std::string className() const override { return "TabScrollIndicatorView"; }
  // "Location" or "DivisionDots", read when drawn (local weather may have changed since).
  std::string indicatorImageNameForPage(long page) const;
  double indicatorSpacing() const { return numberOfPages() < 17 ? 7 : 5; }
  double minimumWidth() const;
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;
  std::string dumpState() const override;
};

}  // namespace weather
