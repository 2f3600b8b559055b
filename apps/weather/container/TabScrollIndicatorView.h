// The page dots under the city pages: a location arrow for the first page while local
// weather is on, a dot for every other page; white for the current page, white at 0.4
// for the others.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/ui/Graphics.h"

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
  // The page's glyph in white, at full strength for the current page and 0.4 for the
  // others: drawn once per name and variant for the process and kept.
  std::shared_ptr<ui::UIImage> pageIndicatorImageForPage(long page) const;
  std::shared_ptr<ui::UIImage> pageIndicatorCurrentImageForPage(long page) const;
  static std::shared_ptr<ui::UIImage> indicatorImage(const std::string& name, bool current);
  static std::size_t cachedIndicatorImageCount();
  // Every page's glyph and the spacing between them.
  double minimumWidth() const;
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;
  std::string dumpState() const override;
};

}  // namespace weather
