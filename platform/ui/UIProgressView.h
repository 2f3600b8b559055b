// A progress bar.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

enum class UIProgressViewStyle { Default = 0, Bar = 1 };

class UIProgressView : public UIView {
 public:
  // A style does not convert to a view implicitly, and callers get no setter for it, so they pick
  // it here.
  explicit UIProgressView(UIProgressViewStyle style = UIProgressViewStyle::Default);
  std::string className() const override { return "UIProgressView"; }
  UIProgressViewStyle progressViewStyle() const { return style_; }
  float progress() const { return progress_; }
  void setProgress(float p, bool animated = false);
  // An empty optional means no color was chosen. These are plain fields, so assigning one runs no
  // code of this class.
  std::optional<UIColor> progressTintColor, trackTintColor;
  // Only the height is fixed, at 2 points; the width has to come from the layout.
  CGSize intrinsicContentSize() const override { return {UIViewNoIntrinsicMetric, 2}; }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 private:
  UIProgressViewStyle style_;
  float progress_ = 0;
};

}  // namespace platform::ui
