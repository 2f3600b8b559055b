// The dots of a paged view.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"

namespace platform::ui {

class UIPageControl : public UIControl {
 public:
  explicit UIPageControl(CGRect frame = {}) : UIControl(frame) {}
  std::string className() const override { return "UIPageControl"; }
  long numberOfPages() const { return pages_; }
  void setNumberOfPages(long n);
  long currentPage() const { return current_; }
  void setCurrentPage(long p);
  bool hidesForSinglePage = false;
  std::optional<UIColor> pageIndicatorTintColor, currentPageIndicatorTintColor;
  CGSize sizeThatFits(CGSize) const override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 protected:
  // A tap right of the current dot goes one page on, left of it one page back.
  void touchUpInside(const UITouch& t) override;

 private:
  long pages_ = 0, current_ = 0;
};

}  // namespace platform::ui
