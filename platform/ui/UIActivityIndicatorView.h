// A spinning activity indicator.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

// The values jump from 2 to 100, so a style can't serve as an array index or be walked by counting
// up.
enum class UIActivityIndicatorViewStyle { WhiteLarge = 0, White = 1, Gray = 2, Medium = 100, Large = 101 };

class UIActivityIndicatorView : public UIView {
 public:
  explicit UIActivityIndicatorView(UIActivityIndicatorViewStyle style = UIActivityIndicatorViewStyle::White);
  std::string className() const override { return "UIActivityIndicatorView"; }
  UIActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
  void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle s);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped = true;
  // Holds no value until a caller sets one, so code that reads it must allow for the empty case.
  std::optional<UIColor> color;
  CGSize intrinsicContentSize() const override;
  // Ignores the proposed size: the answer is the intrinsic size, however much or little room is
  // offered.
  CGSize sizeThatFits(CGSize) const override { return intrinsicContentSize(); }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override { return animating_ ? "animating" : "stopped"; }

 private:
  UIActivityIndicatorViewStyle style_;
  // A new indicator starts out stopped, and isAnimating() and dumpState() both report from this
  // flag.
  bool animating_ = false;
};

}  // namespace platform::ui
